#include "platform/local_listener.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillon {

struct LocalListener::Os {
    explicit Os(int descriptor) : fd(descriptor), readable(descriptor, QSocketNotifier::Read) {}
    ~Os() { ::close(fd); }
    int fd;
    QSocketNotifier readable;
};

LocalListener::LocalListener(QObject* parent) : QObject(parent)
{
}

namespace {

// A file put in the socket's place after it was removed may be given the
// same inode number at once: only a socket is taken for ours.
bool IsSocket(const QString& path)
{
    struct stat found {};
    return ::lstat(QFile::encodeName(path).constData(), &found) == 0 && S_ISSOCK(found.st_mode);
}

}  // namespace

LocalListener::~LocalListener()
{
    os_.reset();
    if (!path_.isEmpty() && made_ != FileIdentity {} && IdentityOf(path_) == made_ && IsSocket(path_))
        QFile::remove(path_);
}

QString LocalListener::Listen(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (std::size_t(native.size()) >= sizeof address.sun_path)
        return QStringLiteral("the path is longer than the %1 bytes a local socket's may be")
            .arg(sizeof address.sun_path - 1);
    std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    // The socket's mode before bind is the file's: it is never open to
    // others, not even for a moment.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(fd, 16) != 0) {
        const int error = errno;
        ::close(fd);
        return QString::fromLocal8Bit(std::strerror(error));
    }
    ::chmod(native.constData(), S_IRUSR | S_IWUSR);
    path_ = path;
    made_ = IdentityOf(path);
    os_ = std::make_unique<Os>(fd);
    connect(&os_->readable, &QSocketNotifier::activated, this, &LocalListener::Accept);
    return {};
}

void LocalListener::Accept()
{
    for (;;) {
        const int client = ::accept4(os_->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0)
            return;
        auto* socket = new QLocalSocket(this);
        if (!socket->setSocketDescriptor(client)) {
            ::close(client);
            delete socket;
            continue;
        }
        if (OnClient)
            OnClient(socket);
    }
}

}  // namespace quillon
