#pragma once
// FTP/FTPS and SFTP transports, each living for one transfer.

#include "transfer/Transport.h"

std::unique_ptr<ITransport> CreateFtpTransport(TTransportContext &context);
std::unique_ptr<ITransport> CreateSftpTransport(TTransportContext &context);
