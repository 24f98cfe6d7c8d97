#include "fleet/publish_queue.h"

namespace quillon {

void PublishQueue::Push(MqttMessage message)
{
    // A retained message stands for its topic's state: one older message
    // on the same topic that has not gone yet says nothing the new one
    // does not, so it makes room first.
    if (message.retained) {
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            if (it->retained && it->topic == message.topic) {
                *it = std::move(message);
                return;
            }
        }
    }
    if (Size() >= bound_) {
        waiting_.pop_front();
        ++dropped_;
    }
    waiting_.push_back(std::move(message));
}

}  // namespace quillon
