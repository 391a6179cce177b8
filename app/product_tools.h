// Every tool the server offers, in catalogue order: the one place that names
// them all.
#ifndef DESKRELAY_APP_PRODUCT_TOOLS_H_
#define DESKRELAY_APP_PRODUCT_TOOLS_H_

#include "tools/registry.h"

namespace deskrelay::app {

tools::Registry productTools();

}  // namespace deskrelay::app

#endif  // DESKRELAY_APP_PRODUCT_TOOLS_H_
