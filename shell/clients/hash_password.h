#pragma once

namespace quillon {

// Quillon --hash-password: asks for a name, a role and a password (twice,
// not shown, on a terminal; one line each when standard input is not one),
// prints the line for --web-users on standard output, and returns the exit
// code: 0, or 2 for an answer that cannot be used.
int RunHashPassword();

}  // namespace quillon
