/*
 * Drives throttling of sign-in attempts and the sweeping of expired sessions through a quarn::App
 * run in-process, whose clock is a lambda returning m_now, so pass moves time without waiting.
 * initTestCase builds a fresh database and adds Alice once. init then builds a new App at the same
 * fixed moment before every test function. attempt posts to /api/login and reduces each reply to
 * an Answer, so a whole run of replies can be compared in one check. The sessions table outlives
 * each App, so session counts are taken relative to a value read before the attempts.
 */
#include "TestDb.h"
#include "WebRequests.h"
#include "common/Db.h"

#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Password guessing against the sign-in, and the sessions table kept from growing; the App's
// clock is moved by the test so that minutes pass at once.
class TestSignInLimits : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void lockOutLooksTheSameForEveryName_data();
    void lockOutLooksTheSameForEveryName();
    void waitDoublesUpToAQuarterHour();
    void successResetsTheCount();
    void quietQuarterHourForgetsFailures();
    void failuresOfAllNamesHaveACeiling();
    void expiredSessionsAreDeletedAtStartAndHourly();

private:
    // The three parts of a sign-in reply that tell an outsider anything; operator== lets two
    // QList<Answer> compare whole sequences at once.
    struct Answer {
        int status = 0;
        QString error;
        QByteArray retryAfter;
        bool operator==(const Answer& o) const
        {
            return status == o.status && error == o.error && retryAfter == o.retryAfter;
        }
    };
    Answer attempt(const QString& name, const QString& password);
    // Moves only the App's clock, which the lambda given in init reads on each request.
    void pass(int seconds) { m_now = m_now.addSecs(seconds); }

    QTemporaryDir m_dir;
    QString m_config;
    QDateTime m_now;
    std::unique_ptr<quarn::App> m_app;
};

namespace {

const QString kPassword = QStringLiteral("correct horse battery");
const QString kTooMany = QStringLiteral("Too many attempts. Wait a minute and try again.");
const QString kWrong = QStringLiteral("Wrong name or password.");

// Returns -1 when the query yields no row, so a failed query cannot pass for a real count.
int sessions()
{
    QSqlQuery q;
    q.exec("SELECT count(*) FROM quarn.sessions");
    return q.next() ? q.value(0).toInt() : -1;
}

bool stored(const QByteArray& token)
{
    QSqlQuery q;
    q.prepare("SELECT 1 FROM quarn.sessions WHERE token_hash = ?");
    q.addBindValue(quarn::tokenHash(QString::fromLatin1(token)));
    return q.exec() && q.next();
}

} // namespace

void TestSignInLimits::initTestCase()
{
    QUARN_REQUIRE_DB();
    testdb::fresh("tst_web_signinlimits").close();
    m_config = testdb::writeConfig(m_dir.path(), "tst_web_signinlimits", {"web/secure_cookie=false"});
    QVERIFY(quarn::db::open(QSettings(m_config, QSettings::IniFormat)));
    QVERIFY(quarn::db::migrate());
    QVERIFY(testweb::addSignIn("Alice", kPassword) > 0);
}

void TestSignInLimits::init()
{
    // A new App forgets every count, as a restart does.
    m_now = QDateTime(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC);
    // The lambda captures this, so each later change to m_now reaches the App on its next request.
    m_app = std::make_unique<quarn::App>(QSettings(m_config, QSettings::IniFormat), [this] { return m_now; });
}

TestSignInLimits::Answer TestSignInLimits::attempt(const QString& name, const QString& password)
{
    const http::Response r = m_app->handle(testweb::post("/api/login", {{"username", name}, {"password", password}}));
    return {r.status, testweb::json(r).value("error").toString(), r.headers.value("Retry-After")};
}

void TestSignInLimits::lockOutLooksTheSameForEveryName_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("existing name") << "Alice";
    // Expected to give the same answers as "Alice", so the name is trimmed and compared without
    // regard to case before it is counted.
    QTest::newRow("existing name in other letters and blanks") << "  aLICE ";
    QTest::newRow("name nobody has") << "Mallory";
}

void TestSignInLimits::lockOutLooksTheSameForEveryName()
{
    QFETCH(QString, name);
    const int before = sessions();
    QList<Answer> seen;
    // Five wrong guesses, then the right password: the expected list shows the sixth attempt held
    // with 429 and a 60-second wait even though its password is correct, and after 59 seconds
    // still held with 1 second left.
    for (int i = 0; i < 5; ++i)
        seen.append(attempt(name, "guess " + QString::number(i)));
    seen.append(attempt(name, kPassword));
    pass(59);
    seen.append(attempt(name, kPassword));

    const Answer wrong{401, kWrong, {}};
    const QList<Answer> expected{wrong, wrong, wrong, wrong, wrong, {429, kTooMany, "60"}, {429, kTooMany, "1"}};
    QVERIFY(seen == expected);
    // No session row was written, not even for the correct password during the hold.
    QCOMPARE(sessions(), before);

    // The wait over, the name may try again; other names were never held up.
    pass(1);
    QCOMPARE(attempt(name, "one more guess").status, 401);
    QCOMPARE(attempt("Bob", "a guess").status, 401);
}

void TestSignInLimits::waitDoublesUpToAQuarterHour()
{
    // The fifth failure starts the first hold; after each wait one more guess is let through, and
    // failing it doubles the wait: 60, 120, 240, 480, then 960 is capped at 900, and stays 900.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(attempt("Alice", "guess").status, 401);
    for (const int wait : {60, 120, 240, 480, 900, 900}) {
        QCOMPARE(attempt("Alice", "guess").status, 401);
        const Answer held = attempt("Alice", kPassword);
        QCOMPARE(held.status, 429);
        QCOMPARE(held.retryAfter, QByteArray::number(wait));
        pass(wait - 1);
        QCOMPARE(attempt("Alice", kPassword).status, 429);
        pass(1);
    }
    QCOMPARE(attempt("Alice", kPassword).status, 200);
}

void TestSignInLimits::successResetsTheCount()
{
    // Four failures and a success, three times over: twelve failures in all never lead to a hold,
    // so each success clears the count. "alice" counts as the same name.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i)
            QCOMPARE(attempt("Alice", "guess").status, 401);
        QCOMPARE(attempt("alice", kPassword).status, 200);
    }
}

void TestSignInLimits::quietQuarterHourForgetsFailures()
{
    for (int i = 0; i < 4; ++i)
        QCOMPARE(attempt("Alice", "guess").status, 401);
    // After fifteen quiet minutes the next four failures start a fresh count; without that, the
    // fifth failure overall would have held the correct password at the end.
    pass(15 * 60);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(attempt("Alice", "guess").status, 401);
    QCOMPARE(attempt("Alice", kPassword).status, 200);
}

void TestSignInLimits::failuresOfAllNamesHaveACeiling()
{
    // One guess each for many names: no name reaches its own limit.
    for (int i = 0; i < 30; ++i)
        QCOMPARE(attempt("name" + QString::number(i), "guess").status, 401);
    // Thirty failures spread over other names are enough to hold up Alice, who has none of her
    // own; the hold lasts 60 seconds.
    const Answer held = attempt("Alice", kPassword);
    QCOMPARE(held.status, 429);
    QCOMPARE(held.error, kTooMany);
    pass(60);
    QCOMPARE(attempt("Alice", kPassword).status, 200);
}

void TestSignInLimits::expiredSessionsAreDeletedAtStartAndHourly()
{
    // Expiries are told by the application's clock, as the server writes and sweeps them.
    auto addSession = [this](const QByteArray& token, const QString& expiry) {
        QSqlQuery q;
        q.prepare("INSERT INTO quarn.sessions (token_hash, user_id, expires_at) "
                  "SELECT ?, id, ?::timestamptz + ?::interval FROM quarn.users WHERE username = 'Alice'");
        q.addBindValue(quarn::tokenHash(QString::fromLatin1(token)));
        q.addBindValue(m_now);
        q.addBindValue(expiry);
        QVERIFY(q.exec());
    };
    addSession("old", "-1 day");
    addSession("live", "1 day");
    // Rebuilding the App sweeps at once: the day-old row goes, the row valid for a day stays.
    init();  // the server starts
    QVERIFY(!stored("old"));
    QVERIFY(stored("live"));

    addSession("ended", "-1 second");
    // Counted from the App's start at 9:00: at 59 minutes a request does not sweep the row that
    // ended a second ago; at 60 minutes it does.
    pass(59 * 60);
    QCOMPARE(m_app->handle(testweb::get("/login")).status, 200);
    QVERIFY(stored("ended"));
    pass(60);
    QCOMPARE(m_app->handle(testweb::get("/login")).status, 200);
    QVERIFY(!stored("ended"));
    // The token "live" is stored only as its hash, so this cookie reaching the App proves the
    // sweep spared the live row.
    QCOMPARE(m_app->handle(testweb::get("/api/me", "quarn_session=live")).status, 200);
}

QTEST_GUILESS_MAIN(TestSignInLimits)
#include "tst_signinlimits.moc"
