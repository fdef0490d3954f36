#include "application_ui.h"

#include <QFont>

#include <limits>

#include "failure_report.h"
#include "relative_layout.h"

namespace {

const QString fontFamily = QStringLiteral("宋体");
constexpr int fontPoints = 9;

}  // namespace

Application_ui::Application_ui(QWidget* master) : QObject(master) {
    master->setWindowTitle(QStringLiteral("Mirrodane"));
    master->resize(506, 233);
    createWidgets();
}

void Application_ui::createWidgets() {
    top = qobject_cast<QWidget*>(parent())->window();
    auto* layout = new RelativeLayout(top);
    const QFont font(fontFamily, fontPoints);

    // Where the family is not installed, Qt falls back per character to a font that has it.
    auto field = [&](const char* name, const QString& text, RelativeGeometry geometry) {
        auto* edit = new QLineEdit(top);
        edit->setObjectName(QLatin1String(name));
        edit->setFont(font);
        // Long cookies and link pairs must not be cut at QLineEdit's default of 32767.
        edit->setMaxLength(std::numeric_limits<int>::max());
        edit->setText(text);
        layout->addWidget(edit, geometry);
        return edit;
    };
    out_url = field("out_url", QString(), {0.174, 0.069, 0.729, 0.142});
    out_urlVar = TextVar(out_url);
    in_url = field("in_url", QStringLiteral("输入链接"), {0.174, 0.343, 0.729, 0.142});
    in_urlVar = TextVar(in_url);
    in_ck = field("in_ck", QStringLiteral("COOKIE"), {0.174, 0.584, 0.729, 0.142});
    in_ckVar = TextVar(in_ck);

    // Qt keeps no registry of named styles: the button's style is a style-sheet rule on the
    // window, matched by the style name that the button carries.
    top->setStyleSheet(QStringLiteral("QPushButton[styleName=\"TCommand1.TButton\"] "
                                      "{ font-family: \"%1\"; font-size: %2pt; }")
                           .arg(fontFamily)
                           .arg(fontPoints));
    Command1 = new QPushButton(QStringLiteral("开始"), top);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setProperty("styleName", QStringLiteral("TCommand1.TButton"));
    // Return and Enter press the focused button too, not only Space.
    Command1->setAutoDefault(true);
    Command1Var = TextVar(Command1);
    connect(Command1, &QPushButton::clicked, this,
            [this] { runCallback("Command1_Cmd", [this] { Command1_Cmd(); }); });
    layout->addWidget(Command1, {0.316, 0.79, 0.413, 0.176});
}
