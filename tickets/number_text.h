// A real number in fixed notation with one decimal and a point as decimal
// mark ("%.1f", exact halves to even), whatever its size.
#ifndef DESKRELAY_TICKETS_NUMBER_TEXT_H_
#define DESKRELAY_TICKETS_NUMBER_TEXT_H_

#include <string>

namespace deskrelay::tickets {

std::string fixed1(double v);

}  // namespace deskrelay::tickets

#endif  // DESKRELAY_TICKETS_NUMBER_TEXT_H_
