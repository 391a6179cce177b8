// The standard process_* metrics of a Prometheus client, read from /proc at
// each scrape: CPU seconds, resident and virtual memory, open and maximum
// file descriptors, start time. A figure that cannot be read is left out.
#ifndef DESKRELAY_HTTP_METRICS_PROCESS_H_
#define DESKRELAY_HTTP_METRICS_PROCESS_H_

#include <string>

namespace deskrelay::http {

void appendProcessMetrics(std::string& out);

}  // namespace deskrelay::http

#endif  // DESKRELAY_HTTP_METRICS_PROCESS_H_
