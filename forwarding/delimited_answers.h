#pragma once

#include "forwarding/dialect.h"

namespace quillon {

// The parts the text dialects share: answers marked by a start, an end and
// a silence, and commands through their end.

Command CommandThroughEnd(QByteArrayView datagram, const Framing& framing, const Peer& from);

// A start drops what came before it and is not kept; an end is kept and
// closes the answer; a silence closes what has gathered. An answer that
// would not fit one datagram is dropped, and so is the rest of it up to
// its end, a start or a silence.
void GatherDelimited(AnswerGathering& gathering, QByteArrayView bytes, const Framing& framing, QByteArrayView request,
                     AnswerSink& sink);
void SilenceDelimited(AnswerGathering& gathering, const Framing& framing, QByteArrayView request, AnswerSink& sink);

// The answer between the framing's start and its suffix.
QString ReplyDelimited(QByteArray& reply, QByteArrayView answer, const Framing& framing, QByteArrayView replyHeader);

// A dialect of text through an end, whose answers are delimited: what
// sets one apart is its name, its words in --help, its framing and whether
// its answer gap is the line's silent interval.
Dialect TextDialect(const char* name, const char* help, const Framing& framing, bool gapIsSilentInterval);

}  // namespace quillon
