#include "platform/plain_stream.h"

#include "platform/host_address.h"
#include "platform/io_event_dispatcher.h"
#include "platform/socket_error_text.h"
#include "platform/tcp_listener.h"

#include <QTcpSocket>
#include <QTimer>

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillon {

namespace {

// Room for what a wake-up reads at once; one for every connection of the
// thread, since a read is handed on before the next.
constexpr std::size_t kReadBytes = 65536;

char* ReadRoom()
{
    thread_local std::array<char, kReadBytes> room;
    return room.data();
}

}  // namespace

PlainStream::PlainStream(int fd, QObject* parent) : StreamConnection(parent), fd_(fd)
{
}

PlainStream* PlainStream::Dialled(const QString& host, quint16 port, QObject* parent)
{
    auto* stream = new PlainStream(-1, parent);
    stream->closedText_ = QStringLiteral("the peer closed the connection");
    auto* socket = new QTcpSocket(stream);
    stream->connecting_ = socket;
    connect(socket, &QTcpSocket::connected, stream, [stream, socket] { stream->TakeOver(socket); });
    connect(socket, &QTcpSocket::errorOccurred, stream, [stream, socket] {
        // The socket is still inside its own signal here, so it is cut off from the stream now and
        // deleted later.
        const QString reason = socket->errorString();
        socket->disconnect(stream);
        stream->connecting_ = nullptr;
        socket->deleteLater();
        if (stream->OnClosed)
            stream->OnClosed(reason, true);
    });
    socket->connectToHost(host, port);
    return stream;
}

// Qt has read nothing yet when it tells of the connection: from here on
// the descriptor is the connection's alone.
void PlainStream::TakeOver(QTcpSocket* socket)
{
    socket->disconnect(this);
    connecting_ = nullptr;
    // The duplicate keeps the connection open when abort() below closes Qt's own descriptor. errno
    // is saved at once, as the calls in between could overwrite it, and the peer's address is read
    // before abort() clears it.
    fd_ = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    const int error = errno;
    remote_ = {AddressOf(socket->peerAddress()), socket->peerPort()};
    socket->abort();
    socket->deleteLater();
    if (fd_ < 0) {
        if (OnClosed)
            OnClosed(SocketErrorText(error), true);
        return;
    }
    TuneControllerSocket(fd_);
    WatchReading();
    if (OnReady)
        OnReady();
}

PlainStream::~PlainStream()
{
    Close();
}

void PlainStream::Start()
{
    // The stream may have been closed before this turn comes, hence the test of fd_. One that was
    // deleted cancels the call, being its context.
    QTimer::singleShot(0, this, [this] {
        if (fd_ < 0)
            return;
        WatchReading();
        if (OnReady)
            OnReady();
    });
}

void PlainStream::WatchReading()
{
    readable_ = std::make_unique<ReadWatch>(
        fd_, [](void* context) { static_cast<PlainStream*>(context)->Drain(); }, this);
}

// What came while paused is read when the loop next finds it waiting,
// not from inside the call that resumes.
void PlainStream::PauseReading(bool paused)
{
    // An empty readable_ means that reading is paused, so the two sides are equal when the wanted
    // state already holds.
    if (fd_ < 0 || paused == !readable_)
        return;
    if (paused)
        readable_.reset();
    else
        WatchReading();
}

void PlainStream::Close()
{
    if (connecting_) {
        connecting_->disconnect(this);
        connecting_->abort();
        connecting_->deleteLater();
        connecting_ = nullptr;
    }
    if (fd_ < 0)
        return;
    // The watches go before the descriptor, whose number the system may give to the next file
    // opened. With fd_ at -1 a second Close does nothing.
    readable_.reset();
    writable_.reset();
    ::close(fd_);
    fd_ = -1;
    waiting_.clear();
}

void PlainStream::Ended(const QString& reason, bool lost)
{
    const qsizetype unsent = waiting_.size();
    Close();
    unsent_ = unsent;
    if (OnClosed)
        OnClosed(reason, lost);
}

void PlainStream::Drain()
{
    char* room = ReadRoom();
    while (fd_ >= 0) {
        const ssize_t got = ::recv(fd_, room, kReadBytes, 0);
        // With 70000 bytes waiting, the first read fills all 65536 and the loop goes on; the
        // second gets 4464, short of full, and ends it without a further call.
        if (got > 0) {
            if (OnBytes)
                OnBytes(QByteArrayView(room, qsizetype(got)));
            // The taker may have paused, or closed, the connection.
            if (std::size_t(got) < kReadBytes || !readable_)
                return;
            continue;
        }
        if (got == 0) {
            Ended(closedText_, false);
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            Ended(SocketErrorText(errno), true);
        return;
    }
}

bool PlainStream::Send(QByteArrayView data, qsizetype bound)
{
    if (fd_ < 0)
        return false;
    if (waiting_.isEmpty()) {
        ssize_t sent = ::send(fd_, data.data(), std::size_t(data.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            // A connection that failed is told by its next read, and what
            // never went out is counted there.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                waiting_.append(data);
                return true;
            }
            sent = 0;
        }
        data = data.sliced(sent);
        if (data.isEmpty())
            return true;
    }
    if (waiting_.size() + data.size() > bound)
        return false;
    waiting_.append(data);
    if (!writable_) {
        writable_ = std::make_unique<QSocketNotifier>(qintptr(fd_), QSocketNotifier::Write);
        connect(writable_.get(), &QSocketNotifier::activated, this, &PlainStream::Flush);
    }
    writable_->setEnabled(true);
    return true;
}

void PlainStream::Flush()
{
    const qsizetype before = waiting_.size();
    while (fd_ >= 0 && !waiting_.isEmpty()) {
        const ssize_t sent =
            ::send(fd_, waiting_.constData(), std::size_t(waiting_.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            // Failed: told by the next read, with what waits still counted.
            if (errno != EAGAIN && errno != EWOULDBLOCK && writable_)
                writable_->setEnabled(false);
            break;
        }
        waiting_.remove(0, sent);
    }
    if (writable_ && waiting_.isEmpty())
        writable_->setEnabled(false);
    if (waiting_.size() < before && OnSent)
        OnSent();
}

}  // namespace quillon
