// Cost of fetch_remote_bytes on a 4 MiB body over loopback HTTPS, beside the curl command
// fetching the same address. Reports only; it never fails.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "net/fetch.h"
#include "net/local_servers.h"

// posix_spawnp takes an environment explicitly. Passing this process's own lets the curl child
// inherit it, including the no_proxy value that main sets.
extern char** environ;

namespace morvek {
namespace {

constexpr std::uint64_t body_bytes = 4 * 1024 * 1024;
// Points at the LocalServers object on main's stack. It is null until main sets it, so body_url
// must not run before then.
const LocalServers* servers = nullptr;

std::string body_url() { return servers->https_url("/fixed/" + std::to_string(body_bytes)); }

void fetch_remote_bytes_4mib(benchmark::State& state) {
  RepositoryConfig repository;
  for (auto _ : state) {
    const auto body = fetch_remote_bytes(body_url(), "morvek-bench", 2 * body_bytes, UrlPolicy::HttpsOnly, repository);
    // A failed fetch has no body to measure, so the size is read after the success test, and
    // error() is read when there is no body. SkipWithError does not leave the loop by itself,
    // hence the break.
    if (!body || body->size() != body_bytes) {
      state.SkipWithError(body ? "short body" : body.error().c_str());
      break;
    }
    // Makes the bytes count as used, so the optimiser cannot drop work whose result nobody reads.
    benchmark::DoNotOptimize(body->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body_bytes));
}

void curl_command_4mib(benchmark::State& state) {
  // argv holds raw pointers into url and ca, so both strings must outlive the loop.
  const std::string url = body_url();
  const std::string ca = servers->ca_file().string();
  // With -f an HTTP error status gives a nonzero exit, which the check below turns into a skipped
  // benchmark. The list must end in a null pointer.
  const char* argv[] = {"curl", "-s", "-f", "-o", "/dev/null", "--cacert", ca.c_str(), url.c_str(), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    int status = 0;
    // The conditions depend on their order: pid is valid once the spawn succeeded, status once
    // waitpid returned that pid, and the exit code once WIFEXITED holds. Waiting inside the loop
    // also reaps each child and puts its whole life into the timing.
    if (::posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body_bytes));
}

// Real time is needed because curl works in a child process, which this process's CPU time would
// miss. Both benchmarks must keep the millisecond unit, since the reporter stores times in that
// unit and prints them as ms.
BENCHMARK(fetch_remote_bytes_4mib)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(curl_command_4mib)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the real time of each benchmark so the two can be set side by side at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Aggregates such as means are left out. With repetitions, a later run overwrites an earlier
    // one under the same name.
    for (const auto& run : runs)
      if (!run.error_occurred && run.run_type == Run::RT_Iteration)
        real_ms_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratio() const {
    const auto fetch = real_ms_.find("fetch_remote_bytes_4mib");
    const auto curl = real_ms_.find("curl_command_4mib");
    // A name filter or a skipped benchmark leaves its entry out of the map. The zero test guards
    // the division.
    if (fetch == real_ms_.end() || curl == real_ms_.end() || curl->second <= 0) {
      std::printf("ratio unavailable: a benchmark did not run\n");
      return;
    }
    std::printf("fetch_remote_bytes %.2f ms / curl %.2f ms = %.2f (curl's time includes starting the process)\n",
                fetch->second, curl->second, fetch->second / curl->second);
  }

 private:
  std::map<std::string, double> real_ms_;
};

}  // namespace
}  // namespace morvek

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const morvek::LocalServers local;
  if (!local.running()) {
    std::printf("the local test servers did not start; nothing measured\n");
    return 0;
  }
  ::setenv("SSL_CERT_FILE", local.ca_file().c_str(), 1);
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  morvek::servers = &local;
  morvek::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio();
  benchmark::Shutdown();
  return 0;
}
