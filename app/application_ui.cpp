#include "application_ui.h"

#include <QFont>
#include <QScopeGuard>

#include <exception>
#include <limits>

#include "command.h"
#include "initial_text.h"
#include "relative_layout.h"

namespace {

// 宋体 where it is installed. Elsewhere Latin text (the links) in a clear face, and Chinese in a
// Simplified Chinese one with the Simplified forms, whatever the locale: left to fontconfig, the
// fallback follows the locale and draws Japanese forms, or UMing's thin Latin glyphs.
const QStringList fontFamilies = {QStringLiteral("宋体"),
                                  QStringLiteral("SimSun"),
                                  QStringLiteral("DejaVu Sans"),
                                  QStringLiteral("Noto Sans CJK SC"),
                                  QStringLiteral("Noto Serif CJK SC"),
                                  QStringLiteral("AR PL UMing CN")};
constexpr int fontPoints = 9;

}  // namespace

Application_ui::Application_ui(QWidget* master) : QObject(master) {
    master->setWindowTitle(QStringLiteral("Mirrodane"));
    master->setAccessibleDescription(QStringLiteral("获取视频页面的720p视频直链和音频直链"));
    master->resize(506, 233);
    createWidgets();
}

void Application_ui::createWidgets() {
    top = qobject_cast<QWidget*>(parent())->window();
    auto* layout = new RelativeLayout(top);
    QFont font;
    font.setFamilies(fontFamilies);
    font.setPointSize(fontPoints);

    // The fields have no visible labels: a screen reader announces them by these.
    auto field = [&](const char* name, const QString& text, RelativeGeometry geometry,
                     const QString& accessibleName, const QString& accessibleDescription) {
        auto* edit = new QLineEdit(top);
        edit->setObjectName(QLatin1String(name));
        edit->setAccessibleName(accessibleName);
        edit->setAccessibleDescription(accessibleDescription);
        edit->setFont(font);
        // Long cookies and link pairs must not be cut at QLineEdit's default of 32767.
        edit->setMaxLength(std::numeric_limits<int>::max());
        edit->setText(text);
        layout->addWidget(edit, geometry);
        return edit;
    };
    out_url = field("out_url", QString(), {0.174, 0.069, 0.729, 0.142}, QStringLiteral("直链"),
                    QStringLiteral("按“开始”后在此显示720p视频直链和音频直链，每行一个"));
    out_urlVar = TextVar(out_url);
    in_url = field("in_url", QStringLiteral("输入链接"), {0.174, 0.343, 0.729, 0.142},
                   QStringLiteral("视频页面链接"), QStringLiteral("粘贴视频播放页面的链接"));
    in_urlVar = TextVar(in_url);
    in_ck = field("in_ck", QStringLiteral("COOKIE"), {0.174, 0.584, 0.729, 0.142},
                  QStringLiteral("Cookie"), QStringLiteral("随页面请求发送的Cookie"));
    in_ckVar = TextVar(in_ck);
    for (QLineEdit* input : {in_url, in_ck}) replaceInitialTextOnFirstEdit(input);

    // Qt keeps no registry of named styles: the button carries its style's name, and the style,
    // the window's font, is set where the button is made. A style-sheet rule on the window did
    // the same with the same pixels, but drew every control through Qt's style-sheet style, which
    // cost start-up some 0.6 MiB.
    Command1 = new QPushButton(QStringLiteral("开始"), top);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setProperty("styleName", QStringLiteral("TCommand1.TButton"));
    Command1->setFont(font);
    // Return and Enter press the focused button too, not only Space.
    Command1->setAutoDefault(true);
    Command1->setAccessibleName(QStringLiteral("开始"));
    Command1->setAccessibleDescription(QStringLiteral("获取视频页面，在最上面的文本框中显示直链"));
    Command1Var = TextVar(Command1);
    // Sighted users see a pair arrive in the top field, which a screen reader does not tell as it
    // has no focus; so it is told how each attempt ended. Only the attempt writes to the field
    // while it runs: the event loop waits.
    announcer = new Announcer(top);
    connectCommand(Command1, "Command1_Cmd", [this] {
        const QString failed = QStringLiteral("未能获取直链");
        QString outcome = QStringLiteral("页面中没有720p视频");
        const QMetaObject::Connection written =
            connect(out_url, &QLineEdit::textChanged, this, [&outcome](const QString& text) {
                if (!text.isEmpty()) outcome = QStringLiteral("已获取直链，在最上面的文本框中");
            });
        const auto unwatch = qScopeGuard([&written] { disconnect(written); });
        try {
            Command1_Cmd();
        } catch (const std::exception& e) {
            announcer->announce(failed + QStringLiteral("：") + QString::fromUtf8(e.what()));
            throw;  // for the callback's runner to report
        } catch (...) {
            announcer->announce(failed);
            throw;
        }
        announcer->announce(outcome);
    });
    // Return in a form's input field presses its one button.
    for (QLineEdit* input : {in_url, in_ck})
        connect(input, &QLineEdit::returnPressed, Command1, &QAbstractButton::click);
    layout->addWidget(Command1, {0.316, 0.79, 0.413, 0.176});

    // The link is what a user pastes first; selected, the paste replaces the initial text.
    in_url->setFocus();
    in_url->selectAll();
}
