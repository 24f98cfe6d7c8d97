#pragma once

#include "platform/path_check.h"

#include <QLocalSocket>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace quillon {

// A local stream socket listening at a path, readable and writable by its
// owner only. On destruction the path is removed only if it still holds the
// very socket made here: a file put there meanwhile is left alone.
class LocalListener : public QObject {
    Q_OBJECT

public:
    explicit LocalListener(QObject* parent = nullptr);
    ~LocalListener() override;

    // Empty on success, or the system's reason. The path must be free.
    QString Listen(const QString& path);

    // Each client that connects, owned by the listener until reparented.
    std::function<void(QLocalSocket* client)> OnClient;

private:
    struct Os;
    void Accept();

    std::unique_ptr<Os> os_;
    QString path_;
    FileIdentity made_;
};

}  // namespace quillon
