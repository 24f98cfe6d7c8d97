#include "fleet/publish_queue.h"

#include <gtest/gtest.h>

namespace quillon::test {
namespace {

MqttMessage Answer(int n)
{
    return {.topic = "q/a/answer", .payload = QByteArray::number(n)};
}

QByteArrayList Payloads(PublishQueue queue)
{
    QByteArrayList payloads;
    for (; !queue.Empty(); queue.Pop())
        payloads.append(queue.Front().topic.endsWith("status") ? "S" + queue.Front().payload : queue.Front().payload);
    return payloads;
}

// Past its bound the oldest goes and is counted; the newest are kept.
TEST(PublishQueue, PastItsBoundDropsTheOldestAndCountsThem)
{
    PublishQueue queue(3);
    for (int n = 1; n <= 5; ++n)
        queue.Push(Answer(n));
    EXPECT_EQ(Payloads(queue), (QByteArrayList {"3", "4", "5"}));
    EXPECT_EQ(queue.Dropped(), 2);
}

// A retained status that has not gone yet is replaced by the next one in
// its place: a broker away for an hour leaves one status waiting, not 3,600.
TEST(PublishQueue, ANewerStatusTakesThePlaceOfOneNotYetPublished)
{
    PublishQueue queue(10);
    queue.Push({.topic = "q/a/status", .payload = "1", .retained = true});
    queue.Push(Answer(1));
    queue.Push({.topic = "q/a/status", .payload = "2", .retained = true});
    queue.Push({.topic = "q/b/status", .payload = "b", .retained = true});
    EXPECT_EQ(Payloads(queue), (QByteArrayList {"S2", "1", "Sb"}));
    EXPECT_EQ(queue.Dropped(), 0);
}

}  // namespace
}  // namespace quillon::test
