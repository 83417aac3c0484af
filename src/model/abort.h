// Why a batch ended before its runs were done (--abort-on-check): the check
// that stayed broken over the last runs, as every program holds it.
#pragma once

#include <string>

struct CheckAbort {
  bool aborted;
  std::string check;     // its expression, as given
  double brokenSeconds;  // how long it had stayed broken
  double atSeconds;      // when the batch was ended, from its start
};
