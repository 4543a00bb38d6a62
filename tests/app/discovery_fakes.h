/*
 * FakeDiscoveryPlatform implements IDiscoveryPlatform by handing out small nested Timer,
 * Transport, Adapters and View objects. Each holds a reference back to the platform and keeps its
 * timer, socket and view state in the platform's public fields, so a test reads and drives
 * everything through one object. The controller creates these through the Create* methods;
 * CreateView also records the controller and reopens the run by resetting closedAt. Tests move the
 * virtual clock with Advance, which fires the timer callback at each due time, and push replies
 * with Deliver, which reaches the controller only while a transport listens. PlatformScope
 * installs a platform globally for one scope.
 */
#pragma once
// Fakes for the discovery dialog's seams: a timer on a virtual clock, a
// datagram socket the test feeds, fixed network adapters and a window that
// runs a script in place of the user. What they see is recorded in the
// platform, which outlives each run.

#include "app/FindServerDialogRules.h"
#include "data/FindServer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class FakeDiscoveryPlatform;

struct SentDatagram {
    qint64 at = 0;
    QString local, target;
    quint16 port = 0;
    QByteArray data;
};

struct ShownPage {
    qint64 at = 0;
    int page = 0;
    QString message1;
};

class FakeDiscoveryPlatform : public IDiscoveryPlatform {
public:
    // Returned as-is by Network().
    TDiscoveryNetwork network;
    QVector<TNetworkAdapter> adapters;
    // Real datagram sockets in place of the fake one.
    bool realTransport = false;
    // When this is non-empty, Listen throws before it marks the platform as listening, so nothing
    // is added to listens.
    QString listenError; // Listen raises this when set
    // When this is set, Send reports "Network is unreachable" and returns false without adding
    // anything to sent.
    bool sendFails = false;
    // Called from RunModal in place of a modal loop. This is where a test advances time, delivers
    // replies and uses rules.
    std::function<void(FakeDiscoveryPlatform &)> script;

    // Virtual time in milliseconds since the run began.
    qint64 now = 0;
    QVector<SentDatagram> sent;
    QVector<ShownPage> pages;
    QStringList listens; // local addresses listened on
    // -1 while the dialog is open. Otherwise it holds the virtual time of the first EndModal.
    qint64 closedAt = -1;
    bool ranModal = false;
    TFindServerController *controller = nullptr;
    TFindServerDialogRules *rules = nullptr; // the window's gestures, while the dialog runs

    // --- timer
    bool timerActive = false;
    // An absolute virtual time: now plus the interval at Start.
    qint64 timerDue = 0;
    std::function<void()> timerCallback;

    // --- fake socket
    bool listening = false;
    std::function<void(const QByteArray &, const QString &)> receiver;

    TDiscoveryNetwork Network() const override { return network; }

    // Moves the virtual clock on, firing the timer each time it is due.
    void Advance(qint64 ms)
    {
        // Fires the timer at each due time up to the target and stops early once the dialog has
        // closed. For example, with a 300 ms timer that re-arms itself, Advance(1000) from 0 fires
        // it at 300, 600 and 900; the next due time, 1200, is past the target, so the loop ends
        // with now = 1000.
        const qint64 target = now + ms;
        while (timerActive && timerDue <= target && closedAt < 0) {
            // The clock is set to the due time before the callback runs, so datagrams and pages
            // are stamped with the time the timer fired.
            now = timerDue;
            // The timer is cleared before the callback, so a callback that calls Start re-arms it,
            // while one that does not leaves it stopped.
            timerActive = false;
            if (timerCallback)
                timerCallback();
        }
        // The clock never moves backwards, and it still reaches the target when the loop stopped
        // because the dialog closed.
        if (now < target)
            now = target;
    }
    // Runs until the dialog closes or limitMs pass.
    void AdvanceUntilClosed(qint64 limitMs = 200000)
    {
        const qint64 end = now + limitMs;
        // Moves in steps of at most 100 ms; for example, a limit of 250 runs steps of 100, 100 and
        // 50.
        while (closedAt < 0 && now < end)
            Advance(qMin<qint64>(100, end - now));
    }
    void Deliver(const QByteArray &data, const QString &sender)
    {
        // Replies sent while nothing listens, or after the transport is destroyed, are dropped.
        if (listening && receiver)
            receiver(data, sender);
    }
    // Two servers answer at once ("SRV1" on 10.0.0.5, "SRV2" on 10.0.0.6).
    void TwoServersAnswer()
    {
        Deliver("dbsFound:SRV1`1~2", QStringLiteral("10.0.0.5"));
        Deliver("dbsFound:SRV2`3~4", QStringLiteral("10.0.0.6"));
    }
    int requests() const { return int(sent.size()); }
    const TFindServerForm &form() const { return controller->Form(); }
    // The shown line that names this server.
    int rowOf(const QString &name) const
    {
        // A line matches only with two blanks after the name, so "SRV1" does not match a line for
        // "SRV10". Returns -1 when no line matches.
        const QStringList &servers = form().Servers;
        for (int i = 0; i < servers.size(); ++i)
            if (servers[i].startsWith(QStringLiteral("\\\\") + name + QStringLiteral("  ")))
                return i;
        return -1;
    }

    class Timer : public IDiscoveryTimer {
    public:
        explicit Timer(FakeDiscoveryPlatform &p) : m_p(p) {}
        // Clears the callback so that a later Advance cannot call into a destroyed controller.
        ~Timer() override { m_p.timerCallback = nullptr; m_p.timerActive = false; }
        void SetCallback(std::function<void()> callback) override { m_p.timerCallback = std::move(callback); }
        void Start(int intervalMs) override
        {
            m_p.timerActive = true;
            m_p.timerDue = m_p.now + intervalMs;
        }
        void Stop() override { m_p.timerActive = false; }
        bool IsActive() const override { return m_p.timerActive; }

    private:
        FakeDiscoveryPlatform &m_p;
    };

    class Transport : public IDatagramTransport {
    public:
        explicit Transport(FakeDiscoveryPlatform &p) : m_p(p) {}
        // Drops the receiver, so Deliver after the transport is gone does nothing.
        ~Transport() override { m_p.receiver = nullptr; m_p.listening = false; }
        void SetReceiver(std::function<void(const QByteArray &, const QString &)> r) override { m_p.receiver = std::move(r); }
        void Listen(const QString &local, quint16) override
        {
            if (!m_p.listenError.isEmpty())
                throw Exception(m_p.listenError);
            m_p.listening = true;
            m_p.listens << local;
        }
        void Close() override { m_p.listening = false; }
        bool IsListening() const override { return m_p.listening; }
        bool Send(const QString &local, const QString &target, quint16 port, const QByteArray &data, QString &error) override
        {
            if (m_p.sendFails) {
                error = QStringLiteral("Network is unreachable");
                return false;
            }
            m_p.sent << SentDatagram{m_p.now, local, target, port, data};
            return true;
        }

    private:
        FakeDiscoveryPlatform &m_p;
    };

    class Adapters : public IAdapterSource {
    public:
        explicit Adapters(FakeDiscoveryPlatform &p) : m_p(p) {}
        // Always succeeds and leaves the error text untouched.
        bool Enumerate(QVector<TNetworkAdapter> &adapters, QString &) override
        {
            adapters = m_p.adapters;
            return true;
        }

    private:
        FakeDiscoveryPlatform &m_p;
    };

    class View : public IFindServerView {
    public:
        // The rules object is built on the controller and exposed through the platform until this
        // view is destroyed.
        View(FakeDiscoveryPlatform &p, TFindServerController &c) : m_p(p), m_c(c), m_rules(c) { p.rules = &m_rules; }
        ~View() override
        {
            m_p.controller = nullptr;
            m_p.rules = nullptr;
        }
        void Changed() override
        {
            const TFindServerForm &f = m_c.Form();
            // While the form is transparent, no page is recorded.
            if (f.Transparent)
                return;
            // A page is appended only when the active page or Message1 differs from the last
            // recorded one, so repeated Changed calls with the same state leave a single entry.
            if (m_p.pages.isEmpty() || m_p.pages.last().page != f.ActivePage || m_p.pages.last().message1 != f.Message1)
                m_p.pages << ShownPage{m_p.now, f.ActivePage, f.Message1};
        }
        void RunModal() override
        {
            // Returns as soon as the script returns, because there is no event loop here.
            m_p.ranModal = true;
            if (m_p.script)
                m_p.script(m_p);
        }
        void EndModal() override
        {
            // Only the first close is recorded.
            if (m_p.closedAt < 0)
                m_p.closedAt = m_p.now;
        }

    private:
        FakeDiscoveryPlatform &m_p;
        TFindServerController &m_c;
        TFindServerDialogRules m_rules;
    };

    std::unique_ptr<IDiscoveryTimer> CreateTimer() override { return std::make_unique<Timer>(*this); }
    std::unique_ptr<IDatagramTransport> CreateTransport() override
    {
        // With a real transport, sent, listens and Deliver see none of the traffic.
        if (realTransport)
            return TQtDiscoveryPlatform().CreateTransport();
        return std::make_unique<Transport>(*this);
    }
    std::unique_ptr<IAdapterSource> CreateAdapterSource() override { return std::make_unique<Adapters>(*this); }
    std::unique_ptr<IFindServerView> CreateView(TFindServerController &c) override
    {
        controller = &c;
        closedAt = -1;
        return std::make_unique<View>(*this, c);
    }
};

// Installs the platform for the life of the object.
class PlatformScope {
public:
    // The destructor sets the platform to null; it does not restore any platform installed before.
    explicit PlatformScope(IDiscoveryPlatform &p) { SetDiscoveryPlatform(&p); }
    ~PlatformScope() { SetDiscoveryPlatform(nullptr); }
};
