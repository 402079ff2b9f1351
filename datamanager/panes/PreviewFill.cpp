/*
 * Runs one job at a time on its own thread; Stop joins the old thread before Start clears the stop
 * flag they share.
 */
#include "datamanager/panes/PreviewFill.h"

namespace velor::datadeck {

uint64_t PreviewFill::Start(Job job) {
  Stop();
  stop_.store(false);
  const uint64_t generation = generation_.fetch_add(1) + 1;
  thread_ = std::thread([this, job = std::move(job), generation] { job(stop_, generation); });
  return generation;
}

void PreviewFill::Stop() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  generation_.fetch_add(1);
}

}  // namespace velor::datadeck
