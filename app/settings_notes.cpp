/*
 * Prints the notes of the settings review; errors are printed whatever the argument, and one of
 * them is enough to make the result true.
 */
#include "app/settings_notes.h"

#include <unistd.h>

#include "app/cli.h"
#include "helpdesk/settings.h"
#include "protocol/loop.h"

namespace deskrelay::app {

bool settingsUnusable(bool warnings) {
  bool unusable = false;
  for (const helpdesk::SettingNote& n : helpdesk::reviewSettings()) {
    if (n.error || warnings) protocol::writeAll(STDERR_FILENO, checkNoteLine(n.error, n.text));
    unusable = unusable || n.error;
  }
  return unusable;
}

}  // namespace deskrelay::app
