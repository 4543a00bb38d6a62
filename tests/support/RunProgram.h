#pragma once
// Runs one of our programs as a separate process and waits for it (bounded).

#include <QProcess>
#include <QString>
#include <QStringList>

struct ProgramRun {
    int code = -1; // -2: it did not end normally; -1: it did not end in time
    QString out, err;
    QString all() const { return out + err; }
};

inline ProgramRun RunProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                             int timeoutMs = 120000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    ProgramRun r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("timed out");
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}
