#pragma once

#include "app/ui_root.h"
#include "display/display_rules.h"
#include "lines/line_checks.h"
#include "panel/account_api.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <QVariantList>
#include <QVariantMap>
#include <QWebSocket>

#include <functional>
#include <memory>
#include <optional>

namespace vexil::home {

// How the current line is checked; tests make the times short and watch the probes.
struct LineCheckSettings {
    int attempts = 3;
    int pauseMs = 600;
    int timeoutMs = 5000;
    int periodMs = 300000;
    int pollMs = 100;
    QString probeUrl; // empty: the build setting
    // Unset: the engine's own controller.
    std::function<lines::EngineProbe()> probe;
};

// The "网络" tab and the frame of the main screen: what the screen shows is
// read from here, and every control calls one method here. The main screen
// makes one when it appears and it goes with the screen, so nothing it holds
// (the account's traffic, notices, line checks) outlives the visit or the
// session.
class HomeModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(int tab READ tab NOTIFY tabChanged)
    Q_PROPERTY(QString toastText READ toastText NOTIFY toastChanged)

    Q_PROPERTY(bool hasLine READ hasLine NOTIFY lineChanged)
    Q_PROPERTY(QString lineName READ lineName NOTIFY lineChanged)
    Q_PROPERTY(QString lineFlag READ lineFlag NOTIFY lineChanged)
    Q_PROPERTY(QString lineDetail READ lineDetail NOTIFY lineChanged)
    Q_PROPERTY(QString lineAccessibleLabel READ lineAccessibleLabel NOTIFY lineChanged)
    Q_PROPERTY(QString checkText READ checkText NOTIFY lineChanged)
    Q_PROPERTY(QString checkColour READ checkColour NOTIFY lineChanged)
    Q_PROPERTY(bool checkTesting READ checkTesting NOTIFY lineChanged)

    Q_PROPERTY(bool globalMode READ globalMode NOTIFY sessionChanged)
    Q_PROPERTY(bool tunMode READ tunMode NOTIFY sessionChanged)
    Q_PROPERTY(bool switchesEnabled READ switchesEnabled NOTIFY sessionChanged)
    Q_PROPERTY(bool tunCardVisible READ tunCardVisible CONSTANT)

    Q_PROPERTY(QString connectState READ connectState NOTIFY connectionChanged)
    Q_PROPERTY(QString connectLabel READ connectLabel NOTIFY connectionChanged)
    Q_PROPERTY(QString connectAccessibleLabel READ connectAccessibleLabel NOTIFY connectionChanged)
    Q_PROPERTY(QString connectHint READ connectHint NOTIFY connectionChanged)
    Q_PROPERTY(QString uploadSpeed READ uploadSpeed NOTIFY speedChanged)
    Q_PROPERTY(QString downloadSpeed READ downloadSpeed NOTIFY speedChanged)

    Q_PROPERTY(bool trafficLoading READ trafficLoading NOTIFY trafficChanged)
    Q_PROPERTY(bool hasTraffic READ hasTraffic NOTIFY trafficChanged)
    Q_PROPERTY(double remainingBytes READ remainingBytes NOTIFY trafficChanged)
    Q_PROPERTY(double ratio READ ratio NOTIFY trafficChanged)
    Q_PROPERTY(bool remainingIsZero READ remainingIsZero NOTIFY trafficChanged)
    Q_PROPERTY(QString usedText READ usedText NOTIFY trafficChanged)
    Q_PROPERTY(QString totalText READ totalText NOTIFY trafficChanged)
    Q_PROPERTY(QString nextResetText READ nextResetText NOTIFY trafficChanged)
    Q_PROPERTY(bool resetOffered READ resetOffered NOTIFY trafficChanged)
    Q_PROPERTY(QString trafficAccessibleLabel READ trafficAccessibleLabel NOTIFY trafficChanged)

    Q_PROPERTY(QVariantList notices READ notices NOTIFY noticesChanged)
    Q_PROPERTY(bool updateVisible READ updateVisible NOTIFY updateChanged)
    Q_PROPERTY(QString updateVersion READ updateVersion NOTIFY updateChanged)
    Q_PROPERTY(QString latestDomainLabel READ latestDomainLabel CONSTANT)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
public:
    static constexpr int kToastMs = 2600;
    static constexpr int kTrafficReopenMs = 1500;

    // Made by QML: the root comes from the engine, and the screen's navigation
    // state is read once the screen is complete.
    explicit HomeModel(QObject *parent = nullptr);
    // Made by code (tests), which calls shown() itself.
    explicit HomeModel(app::UiRoot &root, QObject *parent = nullptr);

    void classBegin() override;
    void componentComplete() override;

    int tab() const { return m_tab; }
    QString toastText() const { return m_toastText; }

    bool hasLine() const { return m_line.has_value(); }
    QString lineName() const;
    QString lineFlag() const;
    QString lineDetail() const;
    QString lineAccessibleLabel() const;
    QString checkText() const;
    QString checkColour() const;
    bool checkTesting() const;
    // The current-line check as the card shows it: only when it belongs to the chosen line.
    std::optional<display::CheckStatus> shownCheckStatus() const;
    void setLineCheckSettings(LineCheckSettings settings);

    bool globalMode() const { return m_root->session().clashGlobal(); }
    bool tunMode() const { return m_root->session().tunMode(); }
    bool switchesEnabled() const { return hasLine() && !m_root->connection().connecting(); }
    bool tunCardVisible() const { return m_root->isMac() || m_root->isWindows(); }

    QString connectState() const;
    QString connectLabel() const;
    QString connectAccessibleLabel() const;
    QString connectHint() const;
    QString uploadSpeed() const { return m_upload; }
    QString downloadSpeed() const { return m_download; }

    bool trafficLoading() const { return m_trafficLoading; }
    bool hasTraffic() const { return m_subscription.has_value(); }
    double remainingBytes() const;
    double ratio() const;
    bool remainingIsZero() const;
    QString usedText() const;
    QString totalText() const;
    QString nextResetText() const;
    bool resetOffered() const;
    QString trafficAccessibleLabel() const;

    QVariantList notices() const { return m_notices; }
    bool updateVisible() const;
    QString updateVersion() const { return m_version ? m_version->version : QString(); }
    QString latestDomainLabel() const;
    bool refreshing() const { return m_refreshing; }

    // The screen came into view, with the navigation state it was opened with.
    void shown(const QVariantMap &navigationState = {});
    // The screen went away: its line check and the periodic one stop.
    void hidden();
    Q_INVOKABLE void selectTab(int tab);
    Q_INVOKABLE void pressConnect();
    Q_INVOKABLE void setGlobalMode(bool global);
    Q_INVOKABLE void setTunMode(bool tun);
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void openLines();
    Q_INVOKABLE void openTraffic();
    Q_INVOKABLE void openTrafficReset();
    Q_INVOKABLE void openUpdate();
    Q_INVOKABLE void openLatestDomain();
    // The number and the unit of an amount, for the values the count-up passes through.
    Q_INVOKABLE QString amountNumber(double bytes) const;
    Q_INVOKABLE QString amountUnit(double bytes) const;
    // The bar's colour and its "剩余 N%" label at a ratio the count-up passes through.
    Q_INVOKABLE QString barColour(double ratio) const { return display::remainingBarColour(ratio); }
    Q_INVOKABLE QString percentLabel(double ratio) const { return display::remainingPercentLabel(ratio); }

    // The same steps as the methods above, awaitable for tests.
    QCoro::Task<> pressConnectTask();
    QCoro::Task<> setGlobalModeTask(bool global);
    QCoro::Task<> setTunModeTask(bool tun);
    QCoro::Task<> loadTask(bool force);
    QCoro::Task<bool> refreshTask();

signals:
    void tabChanged();
    void toastChanged();
    void lineChanged();
    void sessionChanged();
    void connectionChanged();
    void speedChanged();
    void trafficChanged();
    void noticesChanged();
    void updateChanged();
    void refreshingChanged();

private:
    void attach(app::UiRoot &root);
    display::ConnectControl connectControl() const;
    void showToast(const QString &text);
    // What one of the screen's reads ended with; the reads run side by side.
    struct ReadOutcome {
        std::exception_ptr failure;
    };
    QCoro::Task<ReadOutcome> readSubscription(bool force);
    QCoro::Task<ReadOutcome> readNotices(bool force);
    QCoro::Task<ReadOutcome> readVersion(bool force);
    void readLine();
    // Whether the chosen line is in the body connecting would build from.
    QCoro::Task<> readCarried();
    void followTrafficStream();
    void onControllerError();

    struct LineCheck {
        connection::LineKey line;
        quint64 key = 0;
        display::CheckStatus status = display::CheckStatus::Testing;
        bool picked = false;   // asked for by a choice in the line list
        bool finished = false; // status holds a verdict
    };
    bool pickedCheckPending() const;
    void requestLineCheck(const connection::LineKey &line, bool picked);
    // The chosen line is the one `line` names.
    bool isChosen(const connection::LineKey &line) const;
    void lineCheckTrigger();
    void releaseDeferredLineCheck();
    void followConnectionForLineCheck();
    void chosenLineChangedForLineCheck();
    void endLineCheck(quint64 key, std::optional<display::CheckStatus> verdict);
    QCoro::Task<> runLineCheck(quint64 key);
    QCoro::Task<bool> lineAnswers(connection::Line line);

    app::UiRoot *m_root = nullptr;
    int m_tab = 0;
    QString m_toastText;
    quint64 m_toastSequence = 0;
    std::optional<connection::Line> m_line;
    bool m_lineNotCarried = false;
    quint64 m_carriedRequest = 0;
    QString m_upload = QStringLiteral("0 B/s");
    QString m_download = QStringLiteral("0 B/s");
    bool m_trafficLoading = false;
    std::optional<panel::SubscriptionRecord> m_subscription;
    QVariantList m_notices;
    std::optional<panel::AppVersion> m_version;
    bool m_refreshing = false;
    QString m_lastError;
    std::unique_ptr<QWebSocket> m_traffic;
    QTimer m_trafficReopen;

    LineCheckSettings m_checkSettings;
    std::optional<LineCheck> m_check;
    QHash<connection::LineKey, display::CheckStatus> m_checkResults;
    quint64 m_checkKey = 0;
    bool m_checksActive = false;
    bool m_deferredLineCheck = false;
    bool m_wasConnecting = false;
    QTimer m_periodicCheck;
    std::optional<connection::LineKey> m_periodicLine;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

public:
    ~HomeModel() override { *m_alive = false; }
};

} // namespace vexil::home
