#pragma once
// Shared by the app tests: a fresh link database in a temporary folder, fake
// dialogs and fake pass jobs.

#include "app/AppDialogs.h"
#include "app/PassJobs.h"
#include "data/CreateHL7Data.h"
#include "data/dmHL7Server.h"

#include "LinkDataFixture.h"
#include "RecordingPrompt.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

// The link data module over a new link database.
struct LinkFixture {
    QTemporaryDir dir;
    std::unique_ptr<TDataServicesHL7> dm;

    LinkFixture()
    {
        dm = OpenLinkData(dir.path() + QStringLiteral("/Data"));
    }

    void AddPartner(const QString &code, const QString &name, bool active = true)
    {
        TTable &p = dm->tblPartner;
        p.Append();
        p.FieldByName(QStringLiteral("Code")).SetAsString(code);
        p.FieldByName(QStringLiteral("Name")).SetAsString(name);
        p.FieldByName(QStringLiteral("Active")).SetAsBoolean(active);
        p.Post();
    }

    // Descriptions of the log, oldest first.
    QStringList Log()
    {
        QStringList out;
        TTable t(dm->HL7Database(), QStringLiteral("ActivityLog"), QStringLiteral("By Date Created"));
        t.Open();
        for (t.First(); !t.Eof(); t.Next())
            out << t.FieldByName(QStringLiteral("Description")).AsString();
        return out;
    }
};

// The recording prompt, which also records what the open notice box was
// made to say (the real box changes only while it is open).
class AppPrompt : public RecordingPrompt {
public:
    void RestateNotice(TNoticeKind kind, const QString &text) override
    {
        restated << text;
        restatedKinds << kind;
    }
    QStringList restated;
    QList<TNoticeKind> restatedKinds;
};

// Records every call; login answers as told.
class FakeDialogs : public IAppDialogs {
public:
    FakeDialogs() { SetAppDialogs(this); }
    ~FakeDialogs() override { SetAppDialogs(nullptr); }
    FakeDialogs(const FakeDialogs &) = delete;
    FakeDialogs &operator=(const FakeDialogs &) = delete;

    bool CheckUserLogin() override
    {
        calls << QStringLiteral("CheckUserLogin");
        if (loginAnswer && DataServicesHL7) {
            DataServicesHL7->SetUserCode(QStringLiteral("demo"));
            DataServicesHL7->SetUserFullName(QStringLiteral("Demo User"));
        }
        return loginAnswer;
    }
    void ShowSettings() override { record(QStringLiteral("ShowSettings")); }
    void ShowMessageList() override { record(QStringLiteral("ShowMessageList")); }
    void ShowDocumentView(qint64 n) override { record(QStringLiteral("ShowDocumentView %1").arg(n)); }
    void ShowTransmissionLog(const QStringList &lines) override
    {
        record(QStringLiteral("ShowTransmissionLog ") + lines.join(QLatin1Char('|')));
    }
    void ShowAbout(bool flag) override { record(QStringLiteral("ShowAbout %1").arg(flag)); }
    void CreatePartnerMessage(TTable &partner) override
    {
        record(QStringLiteral("CreatePartnerMessage ") + partner.FieldByName(QStringLiteral("Code")).AsString());
    }

    bool loginAnswer = true;
    QStringList calls;
    std::function<void()> during; // runs while a dialog is open

private:
    void record(const QString &call)
    {
        calls << call;
        if (during)
            during();
    }
};

// Jobs that log like the real ones and run a hook while "yielding".
class FakeJobs : public IPassJobs {
public:
    FakeJobs() { SetPassJobs(this); }
    ~FakeJobs() override { SetPassJobs(nullptr); }
    FakeJobs(const FakeJobs &) = delete;
    FakeJobs &operator=(const FakeJobs &) = delete;

    bool Transfer(TTable &partner, ITransferProgress *panel) override
    {
        const QString code = partner.FieldByName(QStringLiteral("Code")).AsString();
        if (panel) {
            panel->SetCaption(QStringLiteral("Importing ") + code);
            panel->SetMaximum(4);
            panel->SetPosition(1);
        }
        calls << QStringLiteral("T ") + code;
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        struct Down {
            int &d;
            ~Down() { --d; }
        } down{depth};
        if (duringTransfer)
            duringTransfer(code);
        DataServicesHL7->AddToLog(QStringLiteral("    Messages Downloaded: 0"), 0);
        const QString failure = transferFailure ? transferFailure(code) : QString();
        LastTransferFailure() = failure;
        if (failure.isEmpty())
            return true;
        // As the real one ends: the reason, the end line (also in the log).
        if (panel) {
            panel->SetCaption(failure);
            panel->SetCaption(QStringLiteral("    Transfer has failed!"));
        }
        DataServicesHL7->AddToLog(QStringLiteral("    Transfer has failed!"), 0);
        return false;
    }
    bool Process(TTable &partner, IImportProgress *) override
    {
        const QString code = partner.FieldByName(QStringLiteral("Code")).AsString();
        calls << QStringLiteral("P ") + code;
        if (duringProcess)
            duringProcess(code);
        DataServicesHL7->AddToLog(QStringLiteral("    Messages Processed: 0"), 0);
        return processResult ? processResult(code) : true;
    }

    QStringList calls;
    int depth = 0;
    int maxDepth = 0;
    std::function<void(const QString &)> duringTransfer;
    std::function<void(const QString &)> duringProcess;
    // The reason a partner's transfer fails with (empty: it works).
    std::function<QString(const QString &)> transferFailure;
    // What a partner's import returns (true when not set).
    std::function<bool(const QString &)> processResult;
};

// Base of the window tests: a fresh link database, recorded boxes, fake
// dialogs and fake jobs for each test function.
class AppTestBase : public QObject {
protected:
    std::unique_ptr<LinkFixture> link;
    std::unique_ptr<AppPrompt> prompt;
    std::unique_ptr<FakeDialogs> dialogs;
    std::unique_ptr<FakeJobs> jobs;

    void SetUpScene()
    {
        link = std::make_unique<LinkFixture>();
        prompt = std::make_unique<AppPrompt>();
        dialogs = std::make_unique<FakeDialogs>();
        jobs = std::make_unique<FakeJobs>();
    }
    void TearDownScene()
    {
        jobs.reset();
        dialogs.reset();
        prompt.reset();
        link.reset();
    }
};
