/*
 * Renders a bridge report as Prometheus text, one metric family after another. An Exposition
 * gathers the text and puts the instance's name on each sample. Failure texts are first sorted
 * into a small fixed set of kinds, so that free wording never becomes a label value. Metrics that
 * depend on the extras are left out altogether when the extra is absent, rather than shown as
 * zero.
 */
#include "traffic/metrics_text.h"

#include <map>

namespace quillon {

namespace {

// A label's value with the three characters the format escapes.
QByteArray Escaped(const QString& value)
{
    QByteArray out;
    // Going byte by byte is sound in UTF-8: the bytes of a longer character are all 0x80 or above
    // and cannot be taken for a backslash, quote or newline.
    for (const char c : value.toUtf8()) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c == '\n' ? QByteArray("\\n") : QByteArray(1, c);
    }
    return out;
}

// Collects the text in the order of the calls. A family's HELP and TYPE lines must come before its
// samples, and once only, so a metric with several samples calls Family once and then Sample for
// each; Counter and Gauge do both for a metric with a single sample.
class Exposition {
public:
    explicit Exposition(const QString& name) : label_("name=\"" + Escaped(name) + '"') {}

    void Family(const char* metric, const char* type, const char* help)
    {
        text_ += QByteArray("# HELP ") + metric + ' ' + help + "\n# TYPE " + metric + ' ' + type + '\n';
    }
    // `moreLabels` goes in as it stands, so it must already be written as key="value" with its
    // value escaped.
    void Sample(const QByteArray& metric, double value, const QByteArray& moreLabels = {})
    {
        // Seventeen significant digits are enough to give back the same double; counts are exact
        // up to 2^53.
        text_ += metric + '{' + label_ + (moreLabels.isEmpty() ? QByteArray() : ',' + moreLabels) + "} "
            + QByteArray::number(value, 'g', 17) + '\n';
    }
    void Counter(const char* metric, const char* help, qint64 value)
    {
        Family(metric, "counter", help);
        Sample(metric, double(value));
    }
    void Gauge(const char* metric, const char* help, double value)
    {
        Family(metric, "gauge", help);
        Sample(metric, value);
    }
    QByteArray Text() const { return text_; }

private:
    QByteArray label_;
    QByteArray text_;
};

}  // namespace

// The first test that fits decides, so the order matters: a text that starts with "Connection "
// and also contains "refused" is a "connection", not a "refused". The tests match the wording of
// the failure texts, so a reworded failure falls through to "other" unless its test here changes
// with it.
QString FailureKind(const QString& failure)
{
    if (failure.startsWith(QStringLiteral("No answer within")))
        return QStringLiteral("no_answer");
    if (failure.startsWith(QStringLiteral("Answer for ")) && failure.contains(QStringLiteral(" dropped")))
        return QStringLiteral("answer_dropped");
    if (failure.contains(QStringLiteral("discarded")))
        return QStringLiteral("answer_discarded");
    if (failure.startsWith(QStringLiteral("Connection ")) || failure.startsWith(QStringLiteral("TLS with ")))
        return QStringLiteral("connection");
    if (failure.contains(QStringLiteral("refused")))
        return QStringLiteral("refused");
    if (failure == u"Port Not Open" || failure.contains(QStringLiteral("function failed"))
        || failure.startsWith(QStringLiteral("Unable to open com port")))
        return QStringLiteral("line");
    return QStringLiteral("other");
}

QByteArray MetricsText(const BridgeReport& report, const MetricsExtras& extras)
{
    const BridgeTotals& totals = report.status.totals;
    Exposition out(extras.name);
    out.Counter("quillon_datagrams_total", "Datagrams taken from controllers over UDP.", totals.datagramsIn);
    out.Counter("quillon_tcp_commands_total", "Commands taken from controllers over TCP.", totals.tcpCommandsIn);
    out.Counter("quillon_broker_requests_total", "Requests taken over the MQTT broker.", totals.brokerRequestsIn);
    out.Counter("quillon_commands_total", "Commands written to the serial line.", totals.commandsWritten);
    out.Counter("quillon_answers_total", "Answers sent back to controllers.", totals.answersSent);
    out.Counter("quillon_answers_nowhere_total", "Answers no controller could be sent.", totals.nowhereToGo);
    out.Counter("quillon_refused_total", "Datagrams and connections refused.", totals.refused);
    out.Counter("quillon_reopens_total", "Times the serial line was opened again after it was lost.", totals.reopens);
    out.Family("quillon_line_errors_total", "counter",
               "Errors the serial port counted as it received, by kind (none where its driver keeps no counts).");
    // Samples are written directly, since Counter would repeat the family's HELP and TYPE for
    // every kind.
    for (const auto& [kind, count] : {std::pair {"overrun", totals.overruns},
                                      {"parity", totals.parityErrors},
                                      {"framing", totals.framingErrors},
                                      {"break", totals.breaks}})
        out.Sample("quillon_line_errors_total", double(count), QByteArray("kind=\"") + kind + '"');

    out.Family("quillon_failures_total", "counter", "Failures, by kind.");
    // Each kind starts at zero, so its series is there before the first such failure. A kind that
    // FailureKind newly returns belongs here too, or it would appear only once it had happened.
    std::map<QString, qint64> byKind {{QStringLiteral("no_answer"), 0}, {QStringLiteral("answer_discarded"), 0},
                                      {QStringLiteral("refused"), 0},   {QStringLiteral("answer_dropped"), 0},
                                      {QStringLiteral("line"), 0},      {QStringLiteral("connection"), 0},
                                      {QStringLiteral("other"), 0}};
    qint64 kept = 0;
    for (const auto& [failure, count] : report.failures) {
        // Several texts can share a kind, so their counts add up.
        byKind[FailureKind(failure)] += count;
        kept += count;
    }
    // Texts past those the bridge keeps are counted all the same.
    byKind[QStringLiteral("other")] += std::max<qint64>(0, totals.failures - kept);
    // The map is sorted by key, which keeps the samples in the same order in every report.
    for (const auto& [kind, count] : byKind)
        out.Sample("quillon_failures_total", double(count), "kind=\"" + kind.toUtf8() + '"');

    if (extras.mqttDropped)
        out.Counter("quillon_mqtt_dropped_total", "MQTT messages dropped for want of room while the broker lagged.",
                    *extras.mqttDropped);

    // With no line event in the status yet, the line counts as down.
    const bool lineUp = report.status.line
        && (report.status.line->lineState == SerialLineState::Open
            || report.status.line->lineState == SerialLineState::Reopened);
    out.Gauge("quillon_line_up", "1 while the serial line is open.", lineUp ? 1 : 0);
    out.Gauge("quillon_queue_depth", "Commands waiting behind the one on the line.", double(report.waitingCommands));
    out.Gauge("quillon_tcp_clients", "Controllers connected over TCP now.", report.status.connections);

    if (extras.roundTrips) {
        const RoundTripTimes& times = *extras.roundTrips;
        out.Family("quillon_round_trip_seconds", "histogram", "From a command written to the line to its answer sent.");
        // The counts are cumulative, as the format's buckets are: each includes those below it. An
        // index past the last bound is the "+Inf" bucket.
        for (std::size_t b = 0; b < times.Cumulative().size(); ++b) {
            const QByteArray bound =
                b < RoundTripTimes::kBounds.size() ? QByteArray::number(RoundTripTimes::kBounds[b]) : "+Inf";
            out.Sample("quillon_round_trip_seconds_bucket", double(times.Cumulative()[b]), "le=\"" + bound + '"');
        }
        out.Sample("quillon_round_trip_seconds_sum", times.SumSeconds());
        // The last cumulative count covers every round trip, so it equals the "+Inf" bucket, as
        // the format asks.
        out.Sample("quillon_round_trip_seconds_count", double(times.Cumulative().back()));
    }
    return out.Text();
}

}  // namespace quillon
