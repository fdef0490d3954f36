// How long the window's top field takes to show the largest pairs that it accepts, in each kind
// of script: the first time (fonts loaded and shaped then) and again. Run on an X server, as the
// window is: tests/support/with-xvfb build-release/bench/show_pair_bench

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>

#include <algorithm>
#include <cstdio>
#include <string>

#include "link_pair.h"

namespace {

// Links of `unit` repeated up to the longest link the field takes.
std::string largestPair(const std::string& unit) {
    std::string link = "https://v/";
    while (link.size() + unit.size() <= maxShownLinkBytes) link += unit;
    std::string audio = "https://a/";
    while (audio.size() + unit.size() <= maxShownLinkBytes) audio += unit;
    return link + "\n" + audio;
}

std::string marks(int count) {
    std::string cluster = "e";
    for (int i = 0; i < count; ++i) cluster += "\u0301";
    return cluster;
}

double showMilliseconds(QLineEdit& field, const std::string& pair) {
    QElapsedTimer timer;
    timer.start();
    field.setText(showablePair(pair));
    field.home(false);
    field.repaint();
    QApplication::processEvents();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QLineEdit field;
    field.resize(640, 32);
    field.show();
    QApplication::processEvents();

    struct Case {
        const char* name;
        std::string pair;
    };
    const Case cases[] = {
        {"a pair as the service sends it", "https://v3-xg-web-pc.example/video/tos/cn/" +
                                               std::string(300, 'a') +
                                               "\nhttps://v3-xg-web-pc."
                                               "example/audio/" +
                                               std::string(300, 'b')},
        {"ASCII, 8 KiB a link", largestPair("abcdefgh")},
        {"Chinese, 8 KiB a link", largestPair("中文链接")},
        {"30 combining marks on each character", largestPair(marks(maxCombiningMarks))},
        {"Devanagari, 8 KiB a link", largestPair("क्षत्रिय")},
        {"Arabic, 8 KiB a link", largestPair("رابط")},
        {"emoji, 8 KiB a link", largestPair("😀👍🏽")},
    };
    std::printf("%-40s %10s %10s\n", "pair", "first ms", "again ms");
    for (const Case& c : cases) {
        field.clear();
        QApplication::processEvents();
        const double first = showMilliseconds(field, c.pair);
        double again = 0;
        for (int round = 0; round < 5; ++round) {
            field.clear();
            QApplication::processEvents();
            again = std::max(again, showMilliseconds(field, c.pair));
        }
        std::printf("%-40s %10.1f %10.1f\n", c.name, first, again);
    }
    return 0;
}
