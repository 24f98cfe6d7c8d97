#pragma once

#include "forwarding/dialect.h"

namespace quillon {

// The parts the Modbus dialects share: RTU frames on the line.

// A frame goes as soon as its function code says it is whole; one whose
// length cannot be known goes when the line falls silent. A frame with a
// wrong CRC is the line's noise, not the device's answer: it is dropped,
// and the command on the line still waits for its own.
void GatherRtu(AnswerGathering& gathering, QByteArrayView bytes, const Framing& framing, QByteArrayView request,
               AnswerSink& sink);
void SilenceRtu(AnswerGathering& gathering, const Framing& framing, QByteArrayView request, AnswerSink& sink);
// A frame never completed goes with its request's answer timeout.
void AbandonRtu(AnswerGathering& gathering, AnswerSink& sink);

// No unit answers a request to every unit.
bool AnsweredUnlessBroadcast(QByteArrayView command);

}  // namespace quillon
