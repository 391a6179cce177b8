// What is wrong with the settings (and, when asked, what is missing), said
// on standard error in the --check lines' form.
#ifndef DESKRELAY_APP_SETTINGS_NOTES_H_
#define DESKRELAY_APP_SETTINGS_NOTES_H_

namespace deskrelay::app {

// Names on standard error each setting that cannot work (and, with
// `warnings`, each that is missing); true when one of them cannot work.
bool settingsUnusable(bool warnings);

}  // namespace deskrelay::app

#endif  // DESKRELAY_APP_SETTINGS_NOTES_H_
