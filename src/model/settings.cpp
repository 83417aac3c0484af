// The options the reports read; see settings.h.

#include "model/settings.h"

bool anyHook(const Hooks& hooks) {
  return !hooks.setup.empty() || !hooks.prepare.empty() || !hooks.conclude.empty() || !hooks.cleanup.empty() ||
         !hooks.workerSetup.empty() || !hooks.workerCleanup.empty();
}
