/*
 * Runs tshark over a capture file and splits its tab-separated output into rows of strings. A
 * failed run is recorded as a test failure, and whatever was printed is still returned.
 */
#include "tests/support/tshark.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace quillon::test {

std::vector<CapturedRow> CapturedFields(const QString& path, const QStringList& fields)
{
    QStringList arguments {QStringLiteral("-r"), path,
                           QStringLiteral("-T"), QStringLiteral("fields"),
                           QStringLiteral("-E"), QStringLiteral("separator=/t")};
    for (const QString& field : fields)
        arguments << QStringLiteral("-e") << field;
    QProcess tshark;
    tshark.start(QStringLiteral(QUILLON_TSHARK), arguments);
    const bool finished = tshark.waitForFinished(60000);
    const QByteArray errors = tshark.readAllStandardError();
    EXPECT_TRUE(finished && tshark.exitStatus() == QProcess::NormalExit && tshark.exitCode() == 0)
        << "tshark could not read " << path.toStdString() << ": " << errors.toStdString();
    std::vector<CapturedRow> rows;
    for (const QByteArray& line : tshark.readAllStandardOutput().split('\n')) {
        // The output ends with a newline, so the split gives a last empty piece that is no packet.
        // With two or more fields, a packet that has none of them still gives a line of tabs and
        // keeps its row.
        if (line.isEmpty())
            continue;
        CapturedRow& row = rows.emplace_back();
        for (const QByteArray& field : line.split('\t'))
            row.push_back(field.toStdString());
    }
    return rows;
}

}  // namespace quillon::test
