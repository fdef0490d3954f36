// A press of Start as the user sees it: the window on an X server, the sample service in a
// process of its own, the press made through the X server (xdotool), and the time from the press
// reaching the button until the pair is in the top field and until the field is repainted with
// it; beside the same page fetched and resolved in this process, in turns. The window is the
// program's own (Application on a top-level widget, as main.cpp makes it), so whatever it does
// at a press, and between presses while it idles, is what is timed. Run on an X server of its
// own (./dev press, docs/performance.md):
//   press_bench [--rounds N] [--idle MS] SAMPLE_SERVICE

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "application.h"
#include "desktop.h"
#include "resolution.h"
#include "resolve/fetch.h"
#include "watch_page.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* cookie = "sessionid=benchmark";
constexpr std::chrono::seconds patience{30};

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

pid_t spawn(const std::vector<std::string>& arguments, posix_spawn_file_actions_t* actions) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + arguments.front());
    return pid;
}

// The sample service, in a process of its own, and the link it prints.
class SampleService {
public:
    explicit SampleService(const std::string& program) {
        std::array<int, 2> pipe{};
        if (::pipe(pipe.data()) != 0) throw std::runtime_error("cannot make a pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipe[0]);
        try {
            pid_ = spawn({program}, &actions);
        } catch (...) {
            posix_spawn_file_actions_destroy(&actions);
            close(pipe[0]);
            close(pipe[1]);
            throw;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(pipe[1]);
        FILE* printed = fdopen(pipe[0], "r");
        std::array<char, 4096> line{};
        while (link_.empty() && printed != nullptr &&
               std::fgets(line.data(), line.size(), printed) != nullptr) {
            std::string text = line.data();
            text.erase(0, text.find_first_not_of(' '));
            text.erase(text.find_last_not_of(" \n") + 1);
            if (text.starts_with("http://")) link_ = text;
        }
        if (printed != nullptr) std::fclose(printed);
        if (link_.empty()) {
            stop();
            throw std::runtime_error(program + " printed no link");
        }
    }
    SampleService(const SampleService&) = delete;
    SampleService& operator=(const SampleService&) = delete;
    ~SampleService() { stop(); }

    const std::string& link() const { return link_; }

private:
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    std::string link_;
};

// When a press reaches the button, when the top field then holds the pair, and when it is next
// repainted.
class PressWatch : public QObject {
public:
    PressWatch(QPushButton* button, QLineEdit* field, QString pair)
        : button_(button), field_(field), pair_(std::move(pair)) {
        button->installEventFilter(this);
        field->installEventFilter(this);
        connect(field, &QLineEdit::textChanged, this, [this](const QString& text) {
            if (pressed_ && !written_ && text == pair_) written_ = Clock::now();
        });
    }

    void reset() { pressed_ = written_ = drawn_ = std::nullopt; }
    std::optional<Clock::time_point> pressed() const { return pressed_; }
    std::optional<Clock::time_point> written() const { return written_; }
    std::optional<Clock::time_point> drawn() const { return drawn_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == button_ && event->type() == QEvent::MouseButtonPress && !pressed_)
            pressed_ = Clock::now();
        if (watched == field_ && event->type() == QEvent::Paint && written_ && !drawn_)
            drawn_ = Clock::now();
        return false;
    }

private:
    QPushButton* const button_;
    QLineEdit* const field_;
    const QString pair_;
    std::optional<Clock::time_point> pressed_, written_, drawn_;
};

// Runs the event loop until `done` or `limit`; false if the limit came first.
bool runUntil(const std::function<bool()>& done, Clock::time_point limit) {
    while (!done()) {
        if (Clock::now() >= limit) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

void idle(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

// A left click at the middle of `button`, through the X server; the clicking process, to be
// reaped once the event loop has delivered the click.
pid_t clickThroughX(const QWidget& window, const QPushButton& button) {
    const QPoint at = button.mapTo(&window, button.rect().center());
    return spawn({"xdotool", "mousemove", "--window", std::to_string(window.winId()),
                  std::to_string(at.x()), std::to_string(at.y()), "click", "1"},
                 nullptr);
}

struct Sample {
    double written;    // ms from the press reaching the button to the pair in the top field
    double drawn;      // to the field's repaint with it
    double inProcess;  // the same page fetched and resolved in this process
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void report(const char* label, std::vector<double> values) {
    std::printf("%-38s %8.2f ms %8.2f ms %8.2f ms\n", label, median(values),
                *std::min_element(values.begin(), values.end()),
                *std::max_element(values.begin(), values.end()));
}

std::string loadAverage() {
    std::array<double, 3> load{};
    if (getloadavg(load.data(), 3) != 3) return "unknown";
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text.data();
}

}  // namespace

int main(int argc, char* argv[]) try {
    int rounds = 20;
    std::chrono::milliseconds idleTime(1000);
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else if (arg == "--idle" && i + 1 < argc)
            idleTime = std::chrono::milliseconds(std::atoi(argv[++i]));
        else
            operands.push_back(arg);
    }
    if (operands.size() != 1 || rounds < 1) {
        std::fprintf(stderr, "usage: %s [--rounds N] [--idle MS] SAMPLE_SERVICE\n", argv[0]);
        return 2;
    }
    const std::string loadBefore = loadAverage();
    const SampleService service(operands.front());
    const std::string expected = fake::expectedPair();
    auto inProcess = [&] {
        return bench::resolvePair(resolve::fetchWatchPage(service.link(), cookie).text);
    };
    if (inProcess() != expected)
        throw std::runtime_error("the in-process fetch gives another pair");

    // The window as the program makes it (main.cpp), on the X server that DISPLAY names.
    qputenv("QT_QPA_PLATFORM", "xcb");
    int qtArgc = 1;
    QApplication qt(qtArgc, argv);
    integrateWithDesktop(qt);
    QWidget top;
    new Application(&top, {}, attempt::Program{MIRRODANE_ATTEMPT_HELPER});
    top.show();
    auto* start = top.findChild<QPushButton*>(QStringLiteral("Command1"));
    auto* out = top.findChild<QLineEdit*>(QStringLiteral("out_url"));
    auto* link = top.findChild<QLineEdit*>(QStringLiteral("in_url"));
    auto* ck = top.findChild<QLineEdit*>(QStringLiteral("in_ck"));
    if (start == nullptr || out == nullptr || link == nullptr || ck == nullptr)
        throw std::runtime_error("the window lacks one of its controls");
    link->setText(QString::fromStdString(service.link()));
    ck->setText(QString::fromLatin1(cookie));
    if (!runUntil([&] { return top.windowHandle() != nullptr && top.windowHandle()->isExposed(); },
                  Clock::now() + patience))
        throw std::runtime_error("the window was not shown within 30 s");

    PressWatch watch(start, out, QString::fromStdString(expected));
    auto press = [&] {
        watch.reset();
        idle(idleTime);
        const pid_t xdotool = clickThroughX(top, *start);
        const bool shown =
            runUntil([&] { return watch.drawn().has_value(); }, Clock::now() + patience);
        int status = 0;
        waitpid(xdotool, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("xdotool could not press the button");
        if (!shown) throw std::runtime_error("no pair in the top field within 30 s of a press");
        return Sample{millisecondsBetween(*watch.pressed(), *watch.written()),
                      millisecondsBetween(*watch.pressed(), *watch.drawn()), 0};
    };
    press();  // the first, which finds no library or page in the page cache, is not counted
    std::vector<Sample> samples;
    for (int round = 0; round < rounds; ++round) {
        Sample sample = press();
        sample.inProcess = bench::secondsOf(inProcess) * 1000;
        samples.push_back(sample);
    }

    auto field = [&](double Sample::*member) {
        std::vector<double> values;
        for (const Sample& s : samples) values.push_back(s.*member);
        return values;
    };
    std::printf(
        "%d presses of Start on the sample service (%s), each after %d ms idle, in turns with\n"
        "the same page fetched and resolved in this process. Load average before: %s; after: "
        "%s.\n",
        rounds, service.link().c_str(), static_cast<int>(idleTime.count()), loadBefore.c_str(),
        loadAverage().c_str());
    std::printf("%-38s %11s %11s %11s\n", "", "median", "min", "max");
    report("press to the pair in the top field", field(&Sample::written));
    report("press to the field repainted with it", field(&Sample::drawn));
    report("the page fetched in this process", field(&Sample::inProcess));
    std::printf("ratio   %.2f x in the top field, %.2f x repainted, against the in-process fetch\n",
                median(field(&Sample::written)) / median(field(&Sample::inProcess)),
                median(field(&Sample::drawn)) / median(field(&Sample::inProcess)));
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "press_bench: %s\n", e.what());
    return 1;
}
