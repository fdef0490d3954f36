/*
 * Qt tests of the Application window. Before each test, init() builds a fresh window and a
 * FakeService that serves a sample page at /watch, and redirects std::cerr into `errors`, so each
 * test can read what a failed attempt reported. Most tests fill the link and cookie fields, press
 * Start, and then check the top field, the requests the service saw and the report. Failure rows
 * add raw servers, a TLS server and "test:" links that the helper program answers. The font test
 * runs the font probe as a child process with its own environment, and the process tests poll
 * fake::childProcesses() to watch the process that waits for the next attempt.
 */
#include <QAccessible>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "application.h"
#include "desktop.h"
#include "fake_service.h"
#include "processes.h"
#include "raw_server.h"
#include "relative_layout.h"
#include "test_pki.h"
#include "watch_page.h"

namespace {

// Several tests look for the substring "5ecret" in reports and in the screen reader's
// notification, to show the cookie never leaks into them.
const QString secretCookie = QStringLiteral("sessionid=5ecret; ttwid=1|q");

std::string pageWith(const std::vector<fake::VideoStream>& videos) {
    return fake::watchPage(fake::hydrationJson(videos, {"https://a/low", "https://a/high"}));
}

// A page whose walk yields the pair of https://v/720, then fails on a stream without definition.
std::string pageFailingAfterAPair() {
    // Inserting an object with only "main_url" before `]},"seek_ts"` adds element [1] to the
    // stream list. The walk writes the pair of element [0] and then fails with
    // 'dynamic_video_list[1] has no member "definition"'.
    std::string page = pageWith({{"720p", "https://v/720"}});
    page.replace(page.find(R"(]},"seek_ts")"), 0, R"(,{"main_url":"QQ=="})");
    return page;
}

// Types `text` as a Chinese input method does: one commit of the composed text.
void commitText(QWidget* field, const QString& text) {
    // A commit with no preedit text inserts the whole string in one step, the way a finished
    // composition arrives. sendEvent delivers it at once, not through the queue.
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QCoreApplication::sendEvent(field, &commit);
}

}  // namespace

// Each private slot runs between init() and cleanup(), so it gets a new window and a new service;
// a _data slot supplies the rows of the slot of the same name.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once, before the first init(), so every window in the run is built in an application
    // that is already integrated with the desktop.
    void initTestCase() { integrateWithDesktop(*qApp); }
    void init();
    void cleanup();

    void buildsTheFourControls();
    void placesControlsByFractions_data();
    void placesControlsByFractions();
    void startWritesThePairOfTheTrimmedLinkAndCookie();
    void startWritesTheLaterOfTwo720pPairs();
    void secondPressFetchesAgainAndOverwrites();
    void topFieldHoldsNoPairOfAnEarlierAttempt_data();
    void topFieldHoldsNoPairOfAnEarlierAttempt();
    void failedAttemptsLeaveTheWindowUsable_data();
    void failedAttemptsLeaveTheWindowUsable();
    void initialCookieIsSentAsItStands();
    void keyboardDrivesTheWindow();

    void opensReadyToPasteTheLink();
    void firstEditReplacesTheInitialText_data();
    void firstEditReplacesTheInitialText();
    void returnInAnInputFieldPressesStart_data();
    void returnInAnInputFieldPressesStart();
    void inputQueuedDuringAnAttemptStartsNoOther_data();
    void inputQueuedDuringAnAttemptStartsNoOther();
    void contextMenusFollowTheLocale_data();
    void contextMenusFollowTheLocale();
    void drawsChineseAndLatinInClearFaces_data();
    void drawsChineseAndLatinInClearFaces();
    void screenReadersHearHowAnAttemptEnded_data();
    void screenReadersHearHowAnAttemptEnded();
    void screenReadersNameEachControl_data();
    void screenReadersNameEachControl();
    void desktopMatchesTheWindowToItsMenuEntry();

    void theNextAttemptsProcessWaitsAhead();
    void aWaitingProcessThatDiesIsReplacedOnce();
    void closingTheWindowEndsTheWaitingProcess();

private:
    // A real mouse click, so the press goes through the button's own event handling. The
    // assertions that follow it in the tests assume it returns only after the attempt has ended.
    void press() { QTest::mouseClick(start, Qt::LeftButton); }
    // Everything written to std::cerr since init() reset the buffer.
    QString reported() const { return QString::fromStdString(errors.str()); }
    // Returns a reference into the member `seen`, which each call refills, so a reference stays
    // valid only until the next call.
    const fake::SeenRequest& lastRequest();

    // Owns the window. The four control pointers below point at its children and become dangling
    // once cleanup() resets it.
    std::unique_ptr<QWidget> top;
    QLineEdit* out = nullptr;
    QLineEdit* link = nullptr;
    QLineEdit* cookie = nullptr;
    QPushButton* start = nullptr;
    std::unique_ptr<fake::FakeService> service;
    // Keeps the copy of requests() that lastRequest()'s reference points into.
    std::vector<fake::SeenRequest> seen;
    std::ostringstream errors;
    // The buffer std::cerr had before init() redirected it, put back in cleanup().
    std::streambuf* savedErrors = nullptr;
};

// A new service for every test, so its request count starts at zero, and the checks on
// requests().size() depend on that.
void WindowTest::init() {
    service = std::make_unique<fake::FakeService>();
    service->serve("/watch", {200, fake::samplePage(), "text/html", {}});
    // Empties the buffer so reported() shows only this test's output.
    errors.str("");
    // rdbuf returns the old buffer, which is kept and put back in cleanup().
    savedErrors = std::cerr.rdbuf(errors.rdbuf());

    top = std::make_unique<QWidget>();
    // Limits small enough that a hostile server fails an attempt within seconds.
    resolve::FetchOptions limits;
    // The failure table depends on these numbers: "longer than 3 s" comes from totalTimeout, and
    // "larger than 1 MiB" from maxPageBytes, since 1 << 20 = 1048576.
    limits.totalTimeout = std::chrono::seconds(3);
    limits.floorWindow = std::chrono::seconds(1);
    limits.floorBytes = 1000;
    limits.maxPageBytes = 1 << 20;
    limits.cookieHost = "127.0.0.1";  // the fake service's, so that the cookie rows reach it
    // The attempt's program as installed, with hooks behind "test:" links.
    new Application(top.get(), limits, {MIRRODANE_ATTEMPT_TEST_HELPER});
    // The controls are found by objectName, and the other tests use these same names.
    out = top->findChild<QLineEdit*>("out_url");
    link = top->findChild<QLineEdit*>("in_url");
    cookie = top->findChild<QLineEdit*>("in_ck");
    start = top->findChild<QPushButton*>("Command1");
    // If a control is missing, the test fails here and its body does not run.
    QVERIFY(out && link && cookie && start);
    top->show();
    // Geometry, focus and accessibility checks need a window that is really shown, not one that is
    // only queued to show.
    QVERIFY(QTest::qWaitForWindowExposed(top.get()));
}

// The window goes first, while the service still exists. std::cerr gets its buffer back last, so
// later output and QTest's own output are seen again.
void WindowTest::cleanup() {
    top.reset();
    service.reset();
    std::cerr.rdbuf(savedErrors);
}

const fake::SeenRequest& WindowTest::lastRequest() {
    seen = service->requests();
    // qFatal stops the whole run. The function has to return a reference, so it cannot simply fail
    // one check and go on.
    if (seen.empty()) qFatal("the fake service saw no request");
    return seen.back();
}

void WindowTest::buildsTheFourControls() {
    QCOMPARE(top->windowTitle(), QStringLiteral("Mirrodane"));
    QCOMPARE(top->size(), QSize(506, 233));

    const QList<QWidget*> controls = top->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // Compares the direct children in creation order: output, link, cookie, Start. Any extra
    // direct child would fail this check.
    QCOMPARE(controls, (QList<QWidget*>{out, link, cookie, start}));
    QCOMPARE(out->text(), QString());
    QCOMPARE(link->text(), QStringLiteral("输入链接"));
    QCOMPARE(cookie->text(), QStringLiteral("COOKIE"));
    QCOMPARE(start->text(), QStringLiteral("开始"));

    for (QLineEdit* field : {out, link, cookie}) {
        QCOMPARE(field->font().family(), QStringLiteral("宋体"));
        QCOMPARE(field->font().pointSize(), 9);
        QVERIFY(!field->isReadOnly());
    }
    QCOMPARE(start->property("styleName").toString(), QStringLiteral("TCommand1.TButton"));
    // A style may set a control's font when it polishes the control, so the font is read as it
    // will be drawn.
    start->ensurePolished();
    QCOMPARE(start->font().family(), QStringLiteral("宋体"));
    QCOMPARE(start->font().pointSize(), 9);

    // Keyboard focus follows the order of creation.
    QCOMPARE(out->nextInFocusChain(), link);
    QCOMPARE(link->nextInFocusChain(), cookie);
    QCOMPARE(cookie->nextInFocusChain(), start);
}

// 1012x466 is exactly twice 506x233, and every rectangle doubles with it. At 800x600 the out
// field's 88/506·800 = 139.1 becomes 139, and 33/233·600 = 84.98 becomes 85, so each edge is that
// fraction of the window, rounded to the nearest pixel.
void WindowTest::placesControlsByFractions_data() {
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("expected");
    const struct {
        QSize window;
        QRect out, link, cookie, start;
    } sizes[] = {
        {{506, 233}, {88, 16, 369, 33}, {88, 80, 369, 33}, {88, 136, 369, 33}, {160, 184, 209, 41}},
        {{1012, 466},
         {176, 32, 738, 66},
         {176, 160, 738, 66},
         {176, 272, 738, 66},
         {320, 368, 418, 82}},
        {{800, 600},
         {139, 41, 583, 85},
         {139, 206, 583, 85},
         {139, 350, 583, 85},
         {253, 474, 330, 106}},
    };
    for (const auto& s : sizes) {
        // Names each row by window size and control, for example "506x233 out_url".
        const QByteArray size =
            QByteArray::number(s.window.width()) + "x" + QByteArray::number(s.window.height());
        QTest::newRow(size + " out_url") << s.window << "out_url" << s.out;
        QTest::newRow(size + " in_url") << s.window << "in_url" << s.link;
        QTest::newRow(size + " in_ck") << s.window << "in_ck" << s.cookie;
        QTest::newRow(size + " Command1") << s.window << "Command1" << s.start;
    }
}

void WindowTest::placesControlsByFractions() {
    QFETCH(QSize, window);
    QFETCH(QString, control);
    QFETCH(QRect, expected);
    top->resize(window);
    // QTRY_COMPARE retries because the layout may place the controls only after the resize event
    // has been processed.
    QTRY_COMPARE(top->findChild<QWidget*>(control)->geometry(), expected);
}

void WindowTest::startWritesThePairOfTheTrimmedLinkAndCookie() {
    // Pasted text: white space of every kind around, none removed inside.
    link->setText(QStringLiteral("\t \u3000") + QString::fromStdString(service->url("/watch")) +
                  QStringLiteral("\n\u00A0"));
    cookie->setText(QStringLiteral(" \u3000") + secretCookie + QStringLiteral("\r\n\t"));
    press();
    QCOMPARE(out->text(), QString::fromStdString(fake::expectedPair()));
    QCOMPARE(lastRequest().path, std::string("/watch"));
    QCOMPARE(lastRequest().header("cookie"), secretCookie.toStdString());

    // Typed text.
    out->clear();
    link->clear();
    QTest::keyClicks(link, QStringLiteral("  ") + QString::fromStdString(service->url("/watch")) +
                               QStringLiteral(" "));
    press();
    QCOMPARE(out->text(), QString::fromStdString(fake::expectedPair()));
    QCOMPARE(reported(), QString());
}

void WindowTest::startWritesTheLaterOfTwo720pPairs() {
    // "720P" in capitals also counts as 720p, and the pair of the later stream is the one that
    // stays.
    service->serve("/two", {200,
                            pageWith({{"720p", "https://v/first"}, {"720P", "https://v/second"}}),
                            "text/html",
                            {}});
    link->setText(QString::fromStdString(service->url("/two")));
    QSignalSpy writes(out, &QLineEdit::textChanged);
    press();
    // Two textChanged signals mean a pair was written for each matching stream in turn, not only
    // once at the end.
    QCOMPARE(writes.count(), 2);
    QCOMPARE(out->text(), QStringLiteral("https://v/second\nhttps://a/high"));
}

void WindowTest::secondPressFetchesAgainAndOverwrites() {
    link->setText(QString::fromStdString(service->url("/watch")));
    press();
    QCOMPARE(out->text(), QString::fromStdString(fake::expectedPair()));
    service->serve("/watch", {200, pageWith({{"720p", "https://v/new"}}), "text/html", {}});
    press();
    // A second request shows that the page is fetched again, not reused from the first press.
    QCOMPARE(service->requests().size(), std::size_t{2});
    QCOMPARE(out->text(), QStringLiteral("https://v/new\nhttps://a/high"));
}

void WindowTest::topFieldHoldsNoPairOfAnEarlierAttempt_data() {
    QTest::addColumn<bool>("firstSucceeds");  // a first attempt writes the sample's pair
    QTest::addColumn<QString>("typed");       // then the user types this into the top field
    QTest::addColumn<QString>("second");      // the page of the second attempt
    QTest::addColumn<QString>("expected");    // the top field after it

    const QString pair = QString::fromStdString(fake::expectedPair());
    const QString none;
    // A pair left by an earlier attempt is cleared when the next attempt fails.
    QTest::newRow("success then failure") << true << none << "/missing" << none;
    QTest::newRow("success then success")
        << true << none << "/new" << QStringLiteral("https://v/new\nhttps://a/high");
    // Text the user typed is not a pair, so a failing attempt leaves it as it was.
    QTest::newRow("typed text then failure")
        << false << QStringLiteral("我的笔记") << "/missing" << QStringLiteral("我的笔记");
    // A pair written earlier in the same failing attempt stays.
    QTest::newRow("a pair written, then a failure in the same attempt")
        << true << none << "/broken" << QStringLiteral("https://v/720\nhttps://a/high");
    // The cursor stands at the start of a written pair.
    QTest::newRow("success, the pair edited, then failure")
        << true << QStringLiteral("注：") << "/missing" << QStringLiteral("注：") + pair;
}

void WindowTest::topFieldHoldsNoPairOfAnEarlierAttempt() {
    QFETCH(bool, firstSucceeds);
    QFETCH(QString, typed);
    QFETCH(QString, second);
    QFETCH(QString, expected);
    service->serve("/new", {200, pageWith({{"720p", "https://v/new"}}), "text/html", {}});
    service->serve("/broken", {200, pageFailingAfterAPair(), "text/html", {}});

    if (firstSucceeds) {
        link->setText(QString::fromStdString(service->url("/watch")));
        press();
        QCOMPARE(out->text(), QString::fromStdString(fake::expectedPair()));
    }
    // For rows with `none`, this commits an empty string, which changes nothing, as the expected
    // values show.
    commitText(out, typed);
    link->setText(QString::fromStdString(service->url(second.toStdString())));
    press();
    QCOMPARE(out->text(), expected);
}

void WindowTest::failedAttemptsLeaveTheWindowUsable_data() {
    QTest::addColumn<QString>("fault");  // what the link leads to
    QTest::addColumn<QString>("outputBefore");
    QTest::addColumn<QString>("outputAfter");
    QTest::addColumn<QString>("report");

    const QString typed = QStringLiteral("我的笔记");
    // The initial text "输入链接" is not an absolute http or https link, so the attempt fails before
    // any request is made, as the check after the press confirms.
    QTest::newRow("initial link text") << "initial" << QString() << QString()
                                       << "Exception in Command1_Cmd, raised by fetchWatchPage: "
                                          "resolve::Error: the link is not an absolute http or "
                                          "https URL";
    QTest::newRow("error page") << "missing" << typed << typed
                                << "raised by extractHydratedData: resolve::Error: the page holds "
                                   "no hydration data (the server answered with HTTP status 404)";
    QTest::newRow("failure after a 720p stream keeps its pair")
        << "broken" << typed << QStringLiteral("https://v/720\nhttps://a/high")
        << "raised by resolveStreamLinks: resolve::Error: cannot read the video streams: "
           "dynamic_video_list[1] has no member \"definition\"";
    QTest::newRow("refused connection")
        << "refused" << typed << typed << "cannot connect to the server";
    QTest::newRow("body cut off") << "cut off" << typed << typed
                                  << "the connection closed before the page was complete";
    QTest::newRow("corrupt gzip body")
        << "corrupt gzip" << typed << typed << "the page's coding is corrupt";
    // /loop redirects to itself, so the limit on redirects is reached.
    QTest::newRow("redirect loop")
        << "redirect loop" << typed << typed << "redirects more than 10 times";
    QTest::newRow("redirect to another scheme")
        << "redirect to ftp" << typed << typed << "only http and https links can be fetched";
    QTest::newRow("certificate not trusted")
        << "untrusted tls" << typed << typed << "the server's certificate is not trusted";
    // The report must not repeat the password, and a check after the press confirms it does not.
    QTest::newRow("link with a password")
        << "password" << typed << typed << "the link holds a user name or password";
    QTest::newRow("server sends too little")
        << "drip" << typed << typed << "the page arrives too slowly: ";
    QTest::newRow("page takes too long")
        << "slow" << typed << typed << "the page took longer than 3 s";
    QTest::newRow("body without end")
        << "endless" << typed << typed << "the page is larger than 1 MiB, the most that is read";
    // The body never arrives. The failure must come from the announced 2000000 bytes, which is
    // above 1048576; waiting for the body would run into the 3 s limit instead.
    QTest::newRow("length above the limit")
        << "too long" << typed << typed
        << "the server announces a page of 2000000 bytes; the most that is read is 1 MiB";
    QTest::newRow("attempt's process crashes")
        << "crash" << typed << typed
        << "Exception in Command1_Cmd, raised by attempt::run: resolve::Error: the attempt's "
           "process ended unexpectedly: signal 6";
    // A pair written before the crash stays in the field.
    QTest::newRow("crash after a 720p stream keeps its pair")
        << "crash after a pair" << typed << QStringLiteral("https://v/before\nhttps://a/before")
        << "the attempt's process ended unexpectedly: signal 6";
    // The killer thread in the test body sends this SIGKILL while "test:hang" keeps the attempt
    // waiting.
    QTest::newRow("attempt's process killed from outside")
        << "killed" << typed << typed << "the attempt's process ended unexpectedly: signal 9";
    QTest::newRow("malformed answer")
        << "malformed" << typed << typed
        << "raised by attempt::run: resolve::Error: the attempt's process sent a malformed "
           "answer: a message of unknown kind 255";
    // Answers that would take the window long to draw: any page can send them.
    QTest::newRow("a pair of three lines")
        << "three lines" << typed << typed << "it has more than two lines";
    QTest::newRow("a link longer than any link")
        << "long link" << typed << typed << "a line of 8193 bytes; a link has at most 8192";
    // 31 copies of U+0301 on the "e" is one more than the 30 allowed.
    QTest::newRow("a character under 31 combining marks")
        << "marks" << typed << typed << "more than 30 combining marks on one character";
    // 20 marks, a U+200C, and 20 more marks: the report shows all 40 are counted on one character,
    // so the joiner does not start a new count.
    QTest::newRow("marks split by an invisible joiner")
        << "joined marks" << typed << typed << "more than 30 combining marks on one character";
}

namespace {

// Each byte becomes two lowercase hex digits, the high half first; a line feed becomes "0a". This
// lets a pair with line feeds and multi-byte characters pass inside a "test:pair:" link.
std::string hex(const std::string& bytes) {
    std::string text;
    for (const unsigned char byte : bytes) {
        constexpr const char* digits = "0123456789abcdef";
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

}  // namespace

void WindowTest::failedAttemptsLeaveTheWindowUsable() {
    QFETCH(QString, fault);
    QFETCH(QString, outputBefore);
    QFETCH(QString, outputAfter);
    QFETCH(QString, report);

    service->serve("/broken", {200, pageFailingAfterAPair(), "text/html", {}});
    service->serve(
        "/gzip",
        {200, "not gzip at all", "application/octet-stream", {{"Content-Encoding", "gzip"}}});
    service->serve("/loop", {302, "", "text/html", {{"Location", "/loop"}}});
    service->serve("/ftp", {302, "", "text/html", {{"Location", "ftp://127.0.0.1/x"}}});
    // Announces 9 bytes but sends only "ab", so the body ends 7 bytes short.
    fake::RawServer cutOff(
        fake::RawServer::answer("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nab"));
    using namespace std::chrono_literals;
    const std::string longPage = "HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n";
    // 900000 bytes is under the 1 MiB limit, so only the rate of sending can fail the two drip
    // rows.
    const std::string page = "HTTP/1.1 200 OK\r\nContent-Length: 900000\r\n\r\n";
    // One byte every 50 ms is about 20 bytes a second, far below floorBytes 1000 per floorWindow
    // of 1 s.
    fake::RawServer drip(fake::RawServer::drip(page, "x", 50ms));
    // 2000 bytes every 100 ms is about 20000 bytes a second, which clears that floor. The 900000
    // bytes would still take about 45 s, so the 3 s total limit is what fails.
    fake::RawServer slow(fake::RawServer::drip(page, std::string(2000, 'x'), 100ms));
    // There is no Content-Length and the chunks come without pause. Only maxPageBytes stops it: 16
    // chunks of 65536 make exactly 1048576 bytes, and the 17th goes past the limit.
    fake::RawServer endless(
        fake::RawServer::drip("HTTP/1.1 200 OK\r\n\r\n", std::string(65536, 'x'), 0ms));
    fake::RawServer tooLong(fake::RawServer::answerThenHold(longPage));
    const fake::TestPki pki;
    // A TLS server whose certificate comes from the test PKI, which the attempt does not trust.
    fake::FakeService secure("127.0.0.1", &pki.loopback);
    // The server is destroyed when the lambda returns, so its URL names a loopback port where
    // nothing listens any more.
    const std::string closedPort = [] {
        const fake::RawServer gone(fake::RawServer::answer(""));
        return gone.url("/");
    }();

    const std::map<QString, std::string> links = {
        {"missing", service->url("/missing")},
        {"broken", service->url("/broken")},
        {"refused", closedPort},
        {"cut off", cutOff.url("/")},
        {"corrupt gzip", service->url("/gzip")},
        {"redirect loop", service->url("/loop")},
        {"redirect to ftp", service->url("/ftp")},
        {"untrusted tls", secure.url("/watch")},
        {"password", "http://alice:hunter2@" + service->url("/watch").substr(7)},
        {"drip", drip.url("/")},
        {"slow", slow.url("/")},
        {"endless", endless.url("/")},
        {"too long", tooLong.url("/")},
        {"crash", "test:abort"},
        {"crash after a pair", "test:pair-then-abort"},
        {"killed", "test:hang"},
        {"malformed", "test:raw:00000000ff"},
        {"three lines", "test:pair:" + hex("https://v/1\nhttps://a/1\nhttps://x/1")},
        {"long link", "test:pair:" + hex("https://v/" + std::string(8183, 'v') + "\nhttps://a/1")},
        {"marks", "test:pair:" + hex("https://v/e" + repeated("\u0301", 31) + "\nhttps://a/1")},
        {"joined marks", "test:pair:" + hex("https://v/e" + repeated("\u0301", 20) + "\u200c" +
                                            repeated("\u0301", 20) + "\nhttps://a/1")},
    };
    if (fault != "initial") link->setText(QString::fromStdString(links.at(fault)));
    // The error rows start with typed text, to show that a failure leaves the user's own text in
    // place.
    out->setText(outputBefore);
    // A secret cookie, so the checks after the press can show it is missing from every report.
    cookie->setText(secretCookie);
    const std::size_t requestsBefore = service->requests().size();

    // Kills the attempt's process, this test's one child, while the press waits for it.
    std::atomic<bool> pressed = false;
    // Only for the "killed" row. Every 10 ms it kills each child process until the press returns,
    // since "test:hang" never ends on its own.
    std::thread killer([&] {
        if (fault != "killed") return;
        // `pressed` is atomic because the main thread writes it while this thread reads it.
        while (!pressed) {
            for (const pid_t child : fake::childProcesses()) kill(child, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    press();
    pressed = true;
    // Joined before any assertion, so the thread never outlives the locals it captures by
    // reference.
    killer.join();
    QCOMPARE(out->text(), outputAfter);
    // If the check fails, the message shows the whole report.
    QVERIFY2(reported().contains(report), qPrintable(reported()));
    QVERIFY(!reported().contains(QStringLiteral("5ecret")));
    QVERIFY(!reported().contains(QStringLiteral("hunter2")));
    // After any failure, the window stays open and Start can still be pressed.
    QVERIFY(top->isVisible() && start->isEnabled());
    QCOMPARE(start->text(), QStringLiteral("开始"));
    // Only for the initial text: the link is refused before any request is sent.
    if (fault == "initial") QCOMPARE(service->requests().size(), requestsBefore);

    // The next press works.
    link->setText(QString::fromStdString(service->url("/watch")));
    // A good link pressed after the failure has to work normally.
    press();
    QCOMPARE(out->text(), QString::fromStdString(fake::expectedPair()));
}

void WindowTest::initialCookieIsSentAsItStands() {
    link->setText(QString::fromStdString(service->url("/watch")));
    press();
    // The initial field text "COOKIE" is sent unchanged as the header.
    QCOMPARE(lastRequest().header("cookie"), std::string("COOKIE"));
}

void WindowTest::keyboardDrivesTheWindow() {
    // Focus and key events reach the widgets only while the window is active.
    QApplication::setActiveWindow(top.get());
    out->setFocus();
    // Focus is set through events, so the check waits for it.
    QTRY_VERIFY(out->hasFocus());
    for (QWidget* next : std::initializer_list<QWidget*>{link, cookie, start}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }

    link->setText(QString::fromStdString(service->url("/watch")));
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        out->clear();
        // Both Space and Return on the focused button start an attempt. The field is cleared
        // before each one so every key is shown to work on its own.
        QTest::keyClick(start, key);
        QCOMPARE(out->text(), QString::fromStdString(fake::expectedPair()));
    }

    // Both lines reach the clipboard, the line feed included.
    out->setFocus();
    // Selecting all and copying has to put the line feed between the two links on the clipboard
    // too.
    QTest::keyClick(out, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(out, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(fake::expectedPair()));
}

void WindowTest::opensReadyToPasteTheLink() {
    QApplication::setActiveWindow(top.get());
    QVERIFY(QTest::qWaitForWindowActive(top.get()));
    // The window opens with the link field focused and its initial text selected.
    QCOMPARE(QApplication::focusWidget(), link);
    QCOMPARE(link->selectedText(), QStringLiteral("输入链接"));

    const QString pasted = QString::fromStdString(service->url("/watch"));
    QGuiApplication::clipboard()->setText(pasted);
    // The paste replaces the selected initial text instead of being added to it.
    QTest::keyClick(link, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(link->text(), pasted);
}

void WindowTest::firstEditReplacesTheInitialText_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("steps");  // what the user does, in order
    QTest::addColumn<QString>("expected");

    // The clipboard and the selection hold different links, so the result shows which one was
    // pasted.
    const QString copied = QStringLiteral("https://www.ixigua.com/7000000000000000001");
    const QString selected = QStringLiteral("https://www.ixigua.com/7000000000000000002");
    auto row = [](const char* name, const char* field, const QStringList& steps,
                  const QString& expected) { QTest::newRow(name) << field << steps << expected; };
    row("click then Ctrl+V", "in_url", {"click", "ctrl+v"}, copied);
    row("middle-click", "in_ck", {"middle"}, selected);
    row("click then middle-click, a selection made elsewhere", "in_url", {"click", "middle"},
        selected);
    row("Shift+Insert", "in_ck", {"click", "shift+insert"}, copied);
    row("context menu", "in_url", {"click", "menu paste"}, copied);
    row("drag and drop", "in_url", {"drop"}, copied);
    row("typing after a click", "in_ck", {"click", "type sid=1"}, "sid=1");
    row("an input method after a click", "in_url", {"click", "commit 链接"},
        QStringLiteral("链接"));
    row("Backspace after a click", "in_ck", {"click", "backspace"}, "");
    // Moving the cursor is not an edit, so the paste that follows still replaces the initial text.
    row("moving the cursor is no edit", "in_url", {"click", "home", "ctrl+v"}, copied);
    // Once the user has typed, the initial text is gone, and a later paste goes in at the click
    // position after what was typed.
    row("an edited field", "in_ck", {"type sid=", "click", "ctrl+v"}, "sid=" + copied);
    row("an edited field, middle-click", "in_url", {"type x", "click", "middle"}, "x" + selected);
}

void WindowTest::firstEditReplacesTheInitialText() {
    QFETCH(QString, field);
    QFETCH(QStringList, steps);
    QFETCH(QString, expected);
    QClipboard* clipboard = QGuiApplication::clipboard();
    const bool needsSelection = steps.contains("middle");
    // Middle-click pasting needs a selection clipboard. Without one, the row is skipped.
    if (needsSelection && !clipboard->supportsSelection()) {
        // The X11 run of this test (window_tests_x11) has one.
        QVERIFY(QGuiApplication::platformName() != "xcb");
        QSKIP("this platform has no selection clipboard");
    }
    clipboard->setText(QStringLiteral("https://www.ixigua.com/7000000000000000001"));
    if (needsSelection)
        clipboard->setText(QStringLiteral("https://www.ixigua.com/7000000000000000002"),
                           QClipboard::Selection);
    auto* edit = top->findChild<QLineEdit*>(field);
    // Right of the text, where a paste that did not replace it would add to it.
    const QPoint end(edit->width() - 4, edit->height() / 2);

    for (const QString& step : steps) {
        if (step == "click") {
            // Clicks at the right end of the field, so a paste that only placed the cursor would
            // be added after the initial text.
            QTest::mouseClick(edit, Qt::LeftButton, {}, end);
        } else if (step == "middle") {
            QTest::mouseClick(edit, Qt::MiddleButton, {}, end);
        } else if (step == "ctrl+v") {
            QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        } else if (step == "shift+insert") {
            QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier);
        } else if (step == "home") {
            QTest::keyClick(edit, Qt::Key_Home);
        } else if (step == "backspace") {
            QTest::keyClick(edit, Qt::Key_Backspace);
        } else if (step.startsWith("type ")) {
            QTest::keyClicks(edit, step.mid(5));
        } else if (step.startsWith("commit ")) {
            commitText(edit, step.mid(7));
        } else if (step == "menu paste") {
            // Opens the context menu through the event, as a right-click would.
            QContextMenuEvent menuKey(QContextMenuEvent::Mouse, end, edit->mapToGlobal(end));
            QCoreApplication::sendEvent(edit, &menuKey);
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu);
            // Qt 6.4 names no action: Paste is the one with Paste's shortcut.
            const QString shortcut =
                '\t' + QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
            const QList<QAction*> actions = menu->actions();
            const auto paste = std::find_if(actions.begin(), actions.end(), [&](QAction* a) {
                return a->text().endsWith(shortcut);
            });
            QVERIFY(paste != actions.end() && (*paste)->isEnabled());
            (*paste)->trigger();
            menu->close();
        } else if (step == "drop") {
            QMimeData dragged;
            dragged.setText(QStringLiteral("https://www.ixigua.com/7000000000000000001"));
            QDragEnterEvent enter(end, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(edit, &enter);
            QDropEvent drop(end, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(edit, &drop);
        } else {
            // A step name that is misspelled fails the row instead of doing nothing.
            QFAIL(qPrintable("no such step: " + step));
        }
    }
    QCOMPARE(edit->text(), expected);
    // No click took the primary selection from where it was made.
    if (needsSelection)
        QCOMPARE(clipboard->text(QClipboard::Selection),
                 QStringLiteral("https://www.ixigua.com/7000000000000000002"));
}

void WindowTest::returnInAnInputFieldPressesStart_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("starts");
    QTest::newRow("link field") << "in_url" << true;
    QTest::newRow("cookie field") << "in_ck" << true;
    QTest::newRow("output field") << "out_url" << false;
}

void WindowTest::returnInAnInputFieldPressesStart() {
    QFETCH(QString, field);
    QFETCH(bool, starts);
    link->setText(QString::fromStdString(service->url("/watch")));
    // Both Return and the keypad's Enter are tried.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        out->clear();
        QTest::keyClick(top->findChild<QLineEdit*>(field), key);
        QCOMPARE(out->text(), starts ? QString::fromStdString(fake::expectedPair()) : QString());
    }
    // Two requests, one for each key, or none at all for the output field.
    QCOMPARE(service->requests().size(), std::size_t{starts ? 2u : 0u});
}

void WindowTest::inputQueuedDuringAnAttemptStartsNoOther_data() {
    QTest::addColumn<QString>("queued");
    QTest::newRow("two more clicks on Start") << "clicks";
    QTest::newRow("Space on Start") << "space";
    QTest::newRow("Return in the link field") << "return in link";
    QTest::newRow("Return in the cookie field") << "return in cookie";
}

void WindowTest::inputQueuedDuringAnAttemptStartsNoOther() {
    QFETCH(QString, queued);
    link->setText(QString::fromStdString(service->url("/watch")));

    // The attempt blocks the event loop: what the user does meanwhile waits in the queue, as
    // these posted events do, and is delivered once the attempt returns.
    auto keyClick = [](QWidget* to, Qt::Key key, const QString& text) {
        // Posted events wait in the queue while the attempt blocks the event loop. They are
        // delivered once press() returns, as queued user input would be.
        QCoreApplication::postEvent(to, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
        QCoreApplication::postEvent(to,
                                    new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
    };
    if (queued == "clicks") {
        const QPointF at = start->rect().center();
        const QPointF global = start->mapToGlobal(at);
        // Two clicks, posted as a press and a release each, which makes four events.
        for (int i = 0; i < 2; ++i)
            for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
                QCoreApplication::postEvent(start, new QMouseEvent(type, at, global, Qt::LeftButton,
                                                                   Qt::LeftButton, Qt::NoModifier));
    } else if (queued == "space") {
        keyClick(start, Qt::Key_Space, QStringLiteral(" "));
    } else {
        keyClick(queued == "return in link" ? link : cookie, Qt::Key_Return, QStringLiteral("\r"));
    }
    // Posted after the other input, so this keystroke reaches the cookie field once the attempt
    // has returned.
    keyClick(cookie, Qt::Key_X, QStringLiteral("x"));

    press();
    // None of the queued input started a second attempt.
    QCOMPARE(service->requests().size(), std::size_t{1});
    QCOMPARE(out->text(), QString::fromStdString(fake::expectedPair()));
    // Typing waits, and arrives: as the first edit, in place of the initial text.
    QCOMPARE(cookie->text(), QStringLiteral("x"));

    // The queued input did not stop later presses from working.
    press();
    QCOMPARE(service->requests().size(), std::size_t{2});
}

void WindowTest::contextMenusFollowTheLocale_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("paste");
    QTest::newRow("Simplified Chinese") << "zh_CN" << QStringLiteral("粘贴(&P)");
    QTest::newRow("Traditional Chinese") << "zh_TW" << QStringLiteral("貼上(&P)");
    QTest::newRow("German") << "de_DE" << QStringLiteral("Einf&ügen");
    QTest::newRow("no translation: Qt's own English") << "C" << QStringLiteral("&Paste");
}

void WindowTest::contextMenusFollowTheLocale() {
    QFETCH(QString, locale);
    QFETCH(QString, paste);
    // The default locale is saved and changed only while the translations are installed, so later
    // rows and tests see the original locale again.
    const QLocale saved;
    QLocale::setDefault(QLocale(locale));
    // The QTranslator removes itself from the application when it is destroyed, so the
    // translations last only for this row.
    const std::unique_ptr<QTranslator> translator(installQtTranslations(*qApp));
    QLocale::setDefault(saved);

    // createStandardContextMenu gives the caller ownership, and the unique_ptr deletes the menu.
    const std::unique_ptr<QMenu> menu(link->createStandardContextMenu());
    const QList<QAction*> actions = menu->actions();
    // The label comes before a tab and the shortcut. If no action matches, the message shows the
    // first action's text.
    QVERIFY2(std::any_of(actions.begin(), actions.end(),
                         [&](const QAction* a) { return a->text().startsWith(paste + '\t'); }),
             qPrintable(actions.first()->text()));
}

void WindowTest::drawsChineseAndLatinInClearFaces_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("fonts");
    QTest::addColumn<QString>("chinese");  // the family that draws Chinese text in every control
    QTest::addColumn<QString>("latin");    // and the one for Latin text
    for (const char* locale : {"C", "en_US.UTF-8", "zh_CN.UTF-8"}) {
        const QByteArray name = QByteArray(locale) + ", ";
        // With fonts-noto-cjk installed, Chinese is drawn in Noto Sans CJK SC and Latin in DejaVu
        // Sans.
        QTest::newRow(name + "fonts-noto-cjk") << locale << "fonts-noto-cjk"
                                               << "Noto Sans CJK SC"
                                               << "DejaVu Sans";
        QTest::newRow(name + "AR PL UMing alone") << locale << "no fonts-noto-cjk"
                                                  << "AR PL UMing CN"
                                                  << "DejaVu Sans";
        // A font that goes by 宋体 draws both the Chinese and the Latin text.
        QTest::newRow(name + "宋体 installed") << locale << "宋体"
                                               << "宋体"
                                               << "宋体";
    }
}

// Fontconfig reads the locale and its configuration once a process, so each row runs a process
// of its own that makes the window and tells which fonts draw its texts.
void WindowTest::drawsChineseAndLatinInClearFaces() {
    QFETCH(QString, locale);
    QFETCH(QString, fonts);
    QFETCH(QString, chinese);
    QFETCH(QString, latin);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Every locale variable that could apply is set, so the row's locale takes effect whatever the
    // environment held before.
    for (const char* variable : {"LANG", "LC_ALL", "LC_CTYPE", "LC_MESSAGES"})
        environment.insert(variable, locale);
    // LANGUAGE and FC_LANG are removed so that neither overrides the row's locale.
    environment.remove("LANGUAGE");
    environment.remove("FC_LANG");
    // offscreen lets the probe build its window without a display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // The temporary directory holds the config file, the font cache and the symlink, and is
    // removed when the row ends.
    const QTemporaryDir fixture;
    QVERIFY(fixture.isValid());
    if (fonts != "fonts-noto-cjk") {
        // The system's fonts less fonts-noto-cjk's; or with AR PL UMing's glyphs under the names
        // that 宋体 goes by, as fontconfig lists a SimSun that is installed.
        const QString dir = fixture.path();
        // This rule leaves out fonts from the Noto opentype directory.
        QString change = QStringLiteral(
            R"(<selectfont><rejectfont><glob>/usr/share/fonts/opentype/noto/*</glob>)"
            R"(</rejectfont></selectfont>)");
        // This assignment replaces the rule above, so in the 宋体 row the Noto fonts stay installed,
        // and 宋体 still has to win over them.
        if (fonts == "宋体") {
            // AR PL UMing's file, linked as simsun.ttc, gets the families SimSun and 宋体 when
            // fontconfig scans the directory.
            QVERIFY(QFile::link("/usr/share/fonts/truetype/arphic/uming.ttc", dir + "/simsun.ttc"));
            change = QStringLiteral(
                         R"(<dir>%1</dir><match target="scan"><test name="file" )"
                         R"(compare="contains"><string>%1/</string></test><edit name="family" )"
                         R"(mode="assign_replace"><string>SimSun</string><string>宋体</string>)"
                         R"(</edit></match>)")
                         .arg(dir);
        }
        QFile config(dir + "/fonts.conf");
        QVERIFY(config.open(QIODevice::WriteOnly));
        // The system configuration is included first and the row's change added after it. The
        // cache stays in the temporary directory, so changed family names never reach a shared
        // cache.
        config.write(QStringLiteral(R"(<?xml version="1.0"?><fontconfig><cachedir>%1</cachedir>)"
                                    R"(<include>/etc/fonts/fonts.conf</include>%2</fontconfig>)")
                         .arg(dir, change)
                         .toUtf8());
        config.close();
        environment.insert("FONTCONFIG_FILE", config.fileName());
    }

    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(MIRRODANE_FONT_PROBE), {});
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitCode(), 0);
    const QStringList lines =
        QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // One line for each of the four controls.
    QCOMPARE(lines.size(), 4);
    for (const QString& line : lines) {
        const QStringList drawn = line.split('\t');
        QCOMPARE(drawn.size(), 3);
        // Each compare starts with the control's name, so a failure shows which control drew with
        // the wrong face.
        QCOMPARE(drawn[0] + ": " + drawn[1], drawn[0] + ": " + chinese);
        QCOMPARE(drawn[0] + ": " + drawn[2], drawn[0] + ": " + latin);
    }
}

void WindowTest::screenReadersHearHowAnAttemptEnded_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("heard");  // what the notification says, or begins with
    QTest::newRow("a pair") << "/watch" << QStringLiteral("已获取直链，在最上面的文本框中");
    QTest::newRow("no 720p stream") << "/480p" << QStringLiteral("页面中没有720p视频");
    QTest::newRow("a failure")
        << "/missing"
        << QStringLiteral(
               "未能获取直链：the page holds no hydration data (the server answered "
               "with HTTP status 404)");
    QTest::newRow("a failure after a pair")
        << "/broken" << QStringLiteral("未能获取直链：cannot read the video streams: ");
}

// What a screen reader finds: a notification, child of the window, that tells how the attempt
// ended. That it is sent over AT-SPI as it turns showing, tests/app/screen_reader_test checks.
void WindowTest::screenReadersHearHowAnAttemptEnded() {
    QFETCH(QString, path);
    QFETCH(QString, heard);
    service->serve("/480p", {200, pageWith({{"480p", "https://v/480"}}), "text/html", {}});
    service->serve("/broken", {200, pageFailingAfterAPair(), "text/html", {}});
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(top.get());
    // Index 4, after the four controls, is where the notification has to be.
    QCOMPARE(window->childCount(), 5);  // the four controls, then the notification
    QAccessibleInterface* notification = window->child(4);
    QCOMPARE(notification->role(), QAccessible::Notification);
    QCOMPARE(notification->parent(), window);
    QCOMPARE(window->indexOfChild(notification), 4);
    // Before any attempt the notification is invisible, because it has nothing to tell yet.
    QVERIFY(notification->state().invisible);  // nothing to tell yet

    link->setText(QString::fromStdString(service->url(path.toStdString())));
    cookie->setText(secretCookie);
    press();
    const QString name = notification->text(QAccessible::Name);
    // The failure rows check only the start of the name, because the detail that follows can vary.
    QVERIFY2(name.startsWith(heard), qPrintable(name));
    QVERIFY(!name.contains(QStringLiteral("5ecret")));
    QVERIFY(!notification->state().invisible);
    // The notification has an empty rectangle because it draws nothing.
    QVERIFY(notification->rect().isEmpty());  // it draws nothing
}

void WindowTest::screenReadersNameEachControl_data() {
    QTest::addColumn<QString>("control");  // empty for the window
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");
    QTest::newRow("window") << "" << QAccessible::Window << "Mirrodane";
    QTest::newRow("out_url") << "out_url" << QAccessible::EditableText << QStringLiteral("直链");
    QTest::newRow("in_url") << "in_url" << QAccessible::EditableText
                            << QStringLiteral("视频页面链接");
    QTest::newRow("in_ck") << "in_ck" << QAccessible::EditableText << "Cookie";
    QTest::newRow("Command1") << "Command1" << QAccessible::Button << QStringLiteral("开始");
}

void WindowTest::screenReadersNameEachControl() {
    QFETCH(QString, control);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);
    QObject* object = control.isEmpty() ? top.get() : top->findChild<QWidget*>(control);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), role);
    QCOMPARE(accessible->text(QAccessible::Name), name);
    // Each control also has to have a non-empty description, not only a name.
    QVERIFY(!accessible->text(QAccessible::Description).isEmpty());
}

void WindowTest::desktopMatchesTheWindowToItsMenuEntry() {
    QFile desktopFile(QStringLiteral(MIRRODANE_DESKTOP_FILE));
    QVERIFY(desktopFile.open(QIODevice::ReadOnly | QIODevice::Text));
    std::map<QString, QString> entry;
    while (!desktopFile.atEnd()) {
        const QString line = QString::fromUtf8(desktopFile.readLine()).trimmed();
        // Keeps only lines with an '=' after at least one character, so section headers like
        // "[Desktop Entry]" are skipped. A key that appears twice keeps its last value.
        if (const qsizetype equals = line.indexOf('='); equals > 0)
            entry[line.left(equals)] = line.mid(equals + 1);
    }
    // X11 desktops match the window's class to StartupWMClass, Wayland ones its app id to the
    // file's name.
    QCOMPARE(entry["StartupWMClass"], QCoreApplication::applicationName());
    // The desktop file name plus ".desktop" has to equal the file's own name.
    QCOMPARE(QGuiApplication::desktopFileName() + ".desktop",
             QFileInfo(desktopFile.fileName()).fileName());
    // An icon is set, and it gives a pixmap at 32x32.
    QVERIFY(!top->windowIcon().pixmap(32, 32).isNull());
}

// The one process that waits for the next attempt, once it has confined itself; 0 where none
// does within 5 s.
pid_t waitingProcess() {
    // Stays 0 if the wait times out, which is how a missing process is reported.
    pid_t waiting = 0;
    (void)QTest::qWaitFor([&] {
        const std::vector<pid_t> children = fake::childProcesses();
        // Counts only when there is exactly one child and it is confined, so a process that is
        // still starting or a second child gives 0.
        waiting = children.size() == 1 && fake::confined(children[0]) ? children[0] : 0;
        return waiting != 0;
    });
    return waiting;
}

// Once the window is drawn, the next attempt's process waits, confined; the press runs in it,
// with the cookie of that press alone, and the next press in another, started as the first
// attempt ended.
void WindowTest::theNextAttemptsProcessWaitsAhead() {
    // The waiting process already exists before any press.
    pid_t waiting = waitingProcess();
    QVERIFY(waiting != 0);
    QVERIFY(fake::childProcesses().size() == 1);
    std::vector<pid_t> ran;
    for (const QString& cookieText : {QStringLiteral("first"), QStringLiteral("second")}) {
        link->setText(QStringLiteral("test:pid"));
        press();
        // "test:pid" answers with the process's own pid, which shows the press ran in the process
        // that was waiting.
        QCOMPARE(out->text(), QString::number(waiting));
        ran.push_back(waiting);
        waiting = waitingProcess();
        QVERIFY(waiting != 0);
        // The process of the next attempt is a new one, not the one that just ran.
        QVERIFY(waiting != ran.back());

        link->setText(QStringLiteral("test:cookies"));
        cookie->setText(cookieText);
        press();
        // The answer equals this press's cookie exactly, so in the second round nothing from
        // "first" remains.
        QCOMPARE(out->text(), cookieText);
        waiting = waitingProcess();
        QVERIFY(waiting != 0);
    }
    QCOMPARE(reported(), QString());
}

// Killed while it waits, the process is replaced; killed again, it is not, until an attempt
// ends. A press that finds none starts one.
void WindowTest::aWaitingProcessThatDiesIsReplacedOnce() {
    const pid_t first = waitingProcess();
    QVERIFY(first != 0);
    kill(first, SIGKILL);
    // Gives the window time to notice the death and start a replacement.
    QTest::qWait(50);
    const pid_t second = waitingProcess();
    QVERIFY(second != 0 && second != first);
    kill(second, SIGKILL);
    // After the second kill, half a second passes and no child is started, because a replacement
    // is made only once until an attempt ends.
    QTest::qWait(500);
    QCOMPARE(fake::childProcesses(), std::vector<pid_t>{});

    link->setText(QStringLiteral("test:pid"));
    press();
    QVERIFY(!out->text().isEmpty());
    // With no process waiting, the press starts one of its own, and its pid matches neither killed
    // process.
    QVERIFY(out->text() != QString::number(first) && out->text() != QString::number(second));
    // When that attempt ends, a process again waits for the next one.
    QVERIFY(waitingProcess() != 0);
    QCOMPARE(reported(), QString());
}

void WindowTest::closingTheWindowEndsTheWaitingProcess() {
    QVERIFY(waitingProcess() != 0);
    top->close();
    // Checked right after close(), so closing ends the waiting process at once.
    QCOMPARE(fake::childProcesses(), std::vector<pid_t>{});
    QTest::qWait(100);
    // Still no child 100 ms later, so closing starts no replacement.
    QCOMPARE(fake::childProcesses(), std::vector<pid_t>{});
}

// Creates the application and runs every private slot of WindowTest, with its _data rows.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
