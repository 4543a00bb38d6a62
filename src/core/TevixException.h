#pragma once
// Exception types shared by every subsystem. Each carries the text the user sees.

#include <QByteArray>
#include <QString>
#include <exception>

class Exception : public std::exception {
public:
    explicit Exception(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// Text that is not a valid integer, number, date or time.
class EConvertError : public Exception {
public:
    using Exception::Exception;
    // "'<text>' is not a valid <what>": the one spelling of every conversion error.
    static EConvertError invalid(const QString &text, const char *what)
    {
        return EConvertError(QStringLiteral("'%1' is not a valid %2").arg(text, QLatin1String(what)));
    }
};

// Index outside a string list: "List index out of bounds (%d)".
class EListError : public Exception {
public:
    using Exception::Exception;
    static EListError indexOutOfBounds(int index)
    {
        return EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    }
};

// Index outside an owning list: "Argument out of range".
class EArgumentOutOfRangeException : public Exception {
public:
    EArgumentOutOfRangeException() : Exception(QStringLiteral("Argument out of range")) {}
};

// Damaged definition stream.
class EReadError : public Exception {
public:
    using Exception::Exception;
};

// A file that cannot be opened: "Cannot open file \"%s\". <reason>".
class EFOpenError : public Exception {
public:
    using Exception::Exception;
    static EFOpenError cannotOpen(const QString &fileName, const QString &reason)
    {
        return EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, reason));
    }
};

// A file that cannot be created: "Cannot create file \"%s\". <reason>".
class EFCreateError : public Exception {
public:
    using Exception::Exception;
    static EFCreateError cannotCreate(const QString &fileName, const QString &reason)
    {
        return EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, reason));
    }
};

// A stream that fails while written: "Stream write error".
class EWriteError : public Exception {
public:
    using Exception::Exception;
};

// A message the engine will not hold: more values than its bound allows.
class EMessageTooLarge : public Exception {
public:
    using Exception::Exception;
};
