#pragma once
// FTP/FTPS (libcurl) and SFTP (libssh) transports, each living for one transfer.

#include "transfer/Transport.h"

std::unique_ptr<ITransport> CreateFtpTransport(TTransportContext &context);
std::unique_ptr<ITransport> CreateSftpTransport(TTransportContext &context);

// Frees a C library's handle once: the handle is null afterwards, so a
// second clean-up (Close, then the destructor) does nothing.
template <class Handle, class Free>
void ReleaseHandle(Handle &handle, Free free) noexcept
{
    if (handle) {
        free(handle);
        handle = nullptr;
    }
}

// Limits and trust settings of the remote transports. Tests lower the waits
// and add their own certificate authority.
struct TRemoteSettings {
    int ConnectTimeoutMs = 30000; // to reach the server and log in
    int IdleTimeoutMs = 60000;    // without progress on an open connection
    QString ExtraCaFile;          // trusted besides the system's store
};
TRemoteSettings &RemoteSettings();

// "FTP Port": empty gives the default; otherwise a whole number from 1 to
// 65535 by StrToInt's rules, else EConvertError.
int PortFromText(const QString &text, int defaultPort);


// The host-key store file in the base folder.
QString HostKeyStoreFile();
