/*
 * Builds the main window in one pass: frame and icon, font and colours, text labels at fixed pixel
 * positions, then a status bar along the bottom edge. The labels and the bar are children of the
 * window, which therefore deletes them. The order matters where a later step measures or reads
 * what an earlier one set up.
 */
#include "desktop/framework_font.h"
#include "shell/window/main_window.h"

#include <QApplication>

// The icon lives in this static library; nothing else would pull it in.
static void LoadIconResource()
{
    // This macro declares an external function, so it must be expanded outside any namespace.
    Q_INIT_RESOURCE(quillon);
}

namespace quillon {

namespace {

QLabel* AddLabel(QWidget& window, const QString& text, QRect geometry)
{
    auto* label = new QLabel(text, &window);
    label->setTextFormat(Qt::PlainText);
    label->setAutoFillBackground(true);
    label->setGeometry(geometry);
    // Replaces the width and height from `geometry` with the text's measured size; the position
    // stays. A run of spaces thus gives a blank label its width.
    label->adjustSize();
    return label;
}

}  // namespace

void MainWindow::BuildLayout()
{
    setWindowTitle(QStringLiteral("Form1"));
    LoadIconResource();
    setWindowIcon(QIcon(QStringLiteral(":/quillon/quillon.xpm")));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(281, 97);
    move(411, 204);
    // Must come before the labels, which are measured once in the font they inherit.
    setFont(FrameworkFont());
    QPalette lime = palette();
    lime.setColor(QPalette::Window, QColor(0, 255, 0));
    setPalette(lime);
    setAutoFillBackground(true);

    addressLine = AddLabel(*this, QString(17, u' '), {60, 4, 51, 13});
    checkAddressLabel = AddLabel(*this, QStringLiteral("Пожалуйста,проверьте что это Ваш IP!"), {40, 20, 197, 13});
    commandCaption = AddLabel(*this, QStringLiteral("Команда:"), {4, 40, 48, 13});
    commandLine = AddLabel(*this, QString(65, u' '), {64, 40, 207, 13});
    answerCaption = AddLabel(*this, QStringLiteral("Ответ:"), {4, 64, 33, 13});
    answerLine = AddLabel(*this, QString(17, u' '), {64, 64, 209, 13});

    statusBar = new QStatusBar(this);
    // Set the role explicitly: a palette equal to the application's would
    // otherwise be treated as unset and the window's lime inherited.
    QPalette face = QApplication::palette();
    face.setColor(QPalette::Window, face.color(QPalette::Window));
    statusBar->setPalette(face);
    statusBar->setAutoFillBackground(true);
    statusBar->setSizeGripEnabled(false);
    // The bar is placed by hand: 97 - 19 = 78 puts it flush with the bottom of the fixed window.
    statusBar->setGeometry(0, 97 - 19, 281, 19);
    auto* panel = new QLabel(QString(17, u' ') + QStringLiteral("02.10.2014  Quillon serial-UDP bridge"));
    panel->setTextFormat(Qt::PlainText);
    statusBar->addWidget(panel, 1);
    refusedCount = new QLabel;
    refusedCount->setTextFormat(Qt::PlainText);
    // Hidden before it is added, because the status bar shows an added widget that was not
    // explicitly hidden.
    refusedCount->hide();
    statusBar->addPermanentWidget(refusedCount);
}

}  // namespace quillon
