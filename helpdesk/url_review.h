// Whether a help desk endpoint can work, judged before any request: the URL
// parses as libcurl parses it at call time, its scheme is http or https,
// plain http goes only to a loopback host, and a port, when one is written,
// is a number from 1 to 65535. The answer never holds the URL's user-info.
#ifndef DESKRELAY_HELPDESK_URL_REVIEW_H_
#define DESKRELAY_HELPDESK_URL_REVIEW_H_

#include <optional>
#include <string>
#include <string_view>

namespace deskrelay::helpdesk {

// Nothing when `url` can work; else one line naming what cannot, starting
// with `name` (the variable that gave it). Nothing as well when libcurl
// cannot be loaded: the first request says so in its own words.
std::optional<std::string> urlProblem(std::string_view name, std::string_view url);

}  // namespace deskrelay::helpdesk

#endif  // DESKRELAY_HELPDESK_URL_REVIEW_H_
