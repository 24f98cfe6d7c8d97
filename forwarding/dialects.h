#pragma once

#include "forwarding/dialect.h"
#include "forwarding/text_forms.h"

namespace quillon {

// Every dialect the bridge speaks, by the name --protocol takes, in the
// order --help lists them.
TextForms<const Dialect*> DialectForms();

}  // namespace quillon
