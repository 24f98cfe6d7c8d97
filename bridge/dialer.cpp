/*
 * Runs one connection attempt at a time and follows a failed one with a timed retry. Apply or the
 * timer reaches DialNow, whose stream either becomes ready and goes to the connected callback, or
 * closes and passes through Failed, which arms the timer. After the handover the stream is no
 * longer watched here, so its taker has to call Lost for the redialling to go on.
 */
#include "bridge/dialer.h"

#include "platform/plain_stream.h"
#include "platform/tls_stream.h"

namespace quillon {

Dialer::Dialer(Calls calls, QObject* parent) : QObject(parent), calls_(std::move(calls))
{
    redial_.setSingleShot(true);
    connect(&redial_, &QTimer::timeout, this, &Dialer::DialNow);
}

StreamConnection* Dialer::Dial(const Target& target, QObject* parent)
{
    if (target.tls)
        return TlsStream::Dialled(target.host, target.port, *target.tls, parent);
    return PlainStream::Dialled(target.host, target.port, parent);
}

void Dialer::Apply(const Target& target)
{
    const bool changed = target.host != target_.host || target.port != target_.port;
    target_ = target;
    if (!changed)
        return;
    Stop();
    waitMs_ = kFirstRedialMs;
    SetState({});
    DialNow();
}

QString Dialer::Where() const
{
    return QStringLiteral("%1:%2").arg(HostBeforePort(target_.host)).arg(target_.port);
}

void Dialer::DialNow()
{
    redial_.stop();
    if (target_.host.isEmpty())
        return;
    SetState(QStringLiteral("connecting to %1").arg(Where()));
    StreamConnection* stream = calls_.dial(target_, this);
    dialling_ = stream;
    // Handed over, the stream gets calls of its taker's in place of these:
    // nothing of this call's own is used after it.
    stream->OnReady = [this, stream] {
        StreamConnection* up = stream;
        // Cleared before the handover, so that a later Stop or Apply cannot close a stream that
        // now belongs to its taker.
        dialling_.clear();
        waitMs_ = kFirstRedialMs;
        SetState(QStringLiteral("connected to %1").arg(Where()));
        calls_.connected(up);
    };
    stream->OnClosed = [this, stream](const QString& reason, bool) {
        dialling_.clear();
        // Deletion is left to the event loop because the stream is still running this callback.
        stream->deleteLater();
        Failed(reason);
    };
}

void Dialer::Lost(const QString& reason)
{
    Failed(reason);
}

void Dialer::Failed(const QString& reason)
{
    if (target_.host.isEmpty())
        return;
    SetState(QStringLiteral("connecting to %1 again in %2 s: %3").arg(Where()).arg(waitMs_ / 1000).arg(reason));
    if (calls_.failed)
        calls_.failed(reason);
    redial_.start(waitMs_);
    // The timer already has the current wait, only the next one grows: 1, 2, 4, 8, 16, then 30 s,
    // where 32 is capped.
    waitMs_ = std::min(waitMs_ * 2, kLastRedialMs);
}

void Dialer::Stop()
{
    redial_.stop();
    if (dialling_) {
        // Detached first, so that closing on purpose cannot reach Failed and arm the timer again.
        dialling_->OnClosed = nullptr;
        dialling_->Close();
        dialling_->deleteLater();
        dialling_.clear();
    }
}

void Dialer::SetState(const QString& state)
{
    if (state == state_)
        return;
    state_ = state;
    if (!state.isEmpty())
        calls_.changed(state);
}

}  // namespace quillon
