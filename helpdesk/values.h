// Readers of database values.
#ifndef DESKRELAY_HELPDESK_VALUES_H_
#define DESKRELAY_HELPDESK_VALUES_H_

#include <string>
#include <string_view>

namespace deskrelay::helpdesk {

// "2024-03-05 14:30:00" -> "05/03/2024 14:30"; shorter than 10 bytes -> "";
// first 10 bytes not three '-' parts -> unchanged.
std::string formatDateBR(std::string_view dt);

// Lenient decimal reading; 0 when there is no number.
double parseFloat(std::string_view s);

}  // namespace deskrelay::helpdesk

#endif  // DESKRELAY_HELPDESK_VALUES_H_
