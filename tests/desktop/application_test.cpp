/*
 * Checks how a program path becomes a title, how an error message gets its closing full stop, and
 * how ErrorBoxQueue shows failures one box at a time. Show puts up a box, or queues, counts or
 * drops the message; closing the current box brings the next, which Current then returns. The
 * tests click through the boxes with CloseCurrent and wait between steps, since the next box need
 * not be there at once.
 */
#include "desktop/application.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

#include <gtest/gtest.h>

#include "tests/support/message_boxes.h"
#include "tests/support/wait.h"

namespace quillon::test {
namespace {

TEST(ApplicationTitle, IsTheFileNameCutAtItsFirstDotWithTheRestLowerCase)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"/usr/bin/Quillon", "Quillon"},
        {"C:/Program Files/QUILLON.EXE", "Quillon"},
        {"/opt/x/quillon.v2.bin", "quillon"},
        {"/opt/x/bRIDGE", "bridge"},
        {"/tmp/Q", "Q"},
    };
    for (const auto& [path, title] : cases)
        EXPECT_EQ(ApplicationTitle(path), title) << path.toStdString();
}

TEST(ErrorBoxText, AddsAFullStopOnlyAfterACharacterAboveTheFullStop)
{
    // The last character decides by its code: / is 47, just above the full stop's 46, and gets one
    // added, while - at 45 and ) at 41 do not. An empty message stays empty.
    const std::vector<std::pair<QString, QString>> cases = {
        {"Port Not Open", "Port Not Open."},
        {"Не могу открыть порт!!!", "Не могу открыть порт!!!"},
        {"Done.", "Done."},
        {"Error: 5)", "Error: 5)"},
        {"Error 5", "Error 5."},
        {"ends in slash/", "ends in slash/."},
        {"ends in dash-", "ends in dash-"},
        {"", ""},
    };
    for (const auto& [message, shown] : cases)
        EXPECT_EQ(ErrorBoxText(message), shown) << message.toStdString();
}

void CloseCurrent(ErrorBoxQueue& queue)
{
    ASSERT_TRUE(WaitFor([&] { return queue.Current() != nullptr; }));
    // Current turns either to the next box or to null when none is left; after the click the old
    // pointer is only compared, as its box may be gone.
    QMessageBox* closing = queue.Current();
    closing->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(WaitFor([&] { return queue.Current() != closing; }));
}

TEST(ErrorBoxQueue, ShowsOneBoxAtATimeInOrderWithTheStopIconAndTitle)
{
    ErrorBoxQueue queue(QStringLiteral("Quillon"));
    queue.Show(QStringLiteral("first."));
    queue.Show(QStringLiteral("second."));
    queue.Show(QStringLiteral("third."));
    for (const char* expected : {"first.", "second.", "third."}) {
        ASSERT_TRUE(WaitFor([&] { return VisibleMessageBoxes().size() == 1; }));
        QMessageBox* box = queue.Current();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QString::fromUtf8(expected));
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Quillon"));
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        CloseCurrent(queue);
    }
    EXPECT_TRUE(WaitFor([&] { return VisibleMessageBoxes().empty(); }));
}

// Only a failure that repeats the one just before it is counted; one that
// came earlier, with others since, gets a box of its own again.
TEST(ErrorBoxQueue, ARepeatIsCountedOnTheMessageItRepeats)
{
    ErrorBoxQueue queue(QStringLiteral("Quillon"));
    // B. and C. come back after another message, so both get new boxes; only the sixth, right
    // after its twin, is merged, which makes five boxes of six calls.
    for (const char* text : {"A.", "B.", "C.", "B.", "C.", "C."})
        queue.Show(QString::fromLatin1(text));
    for (const char* expected : {"A.", "B.", "C.", "B.", "C.\n\n(2 times)"}) {
        ASSERT_TRUE(WaitFor([&] { return queue.Current() != nullptr; }));
        EXPECT_EQ(queue.Current()->text(), QString::fromLatin1(expected));
        CloseCurrent(queue);
    }
    EXPECT_TRUE(WaitFor([&] { return VisibleMessageBoxes().empty(); }));
}

TEST(ErrorBoxQueue, FloodIsCollapsedAndBoundedAndNothingIsLostSilently)
{
    ErrorBoxQueue queue(QStringLiteral("Quillon"));
    for (int i = 0; i < 2000; ++i)
        queue.Show(QStringLiteral("Port Not Open."));
    EXPECT_EQ(VisibleMessageBoxes().size(), 1U);
    EXPECT_EQ(queue.Waiting(), 0U);
    EXPECT_EQ(queue.Current()->text(), QStringLiteral("Port Not Open.\n\n(2000 times)"));

    // No two of these match, so they fill the queue up to kMaxWaiting and the remainder is only
    // counted.
    for (int i = 0; i < 2000; ++i)
        queue.Show(QStringLiteral("failure %1.").arg(i));
    EXPECT_EQ(queue.Waiting(), ErrorBoxQueue::kMaxWaiting);
    EXPECT_EQ(queue.Received(), 4000);
    // One pass more than kMaxWaiting, because the box of the first flood is still up in front of
    // the waiting ones.
    for (std::size_t i = 0; i <= ErrorBoxQueue::kMaxWaiting; ++i)
        CloseCurrent(queue);
    ASSERT_TRUE(WaitFor([&] { return queue.Current() != nullptr; }));
    EXPECT_EQ(queue.Current()->text(),
              QStringLiteral("%1 more failures were not shown.").arg(2000 - ErrorBoxQueue::kMaxWaiting));
    EXPECT_EQ(VisibleMessageBoxes().size(), 1U);
}

}  // namespace
}  // namespace quillon::test
