// The shell side of the bridge benchmark: the program's own start-up with the
// benchmark page embedded and the page's console on standard output.

#include <pthread.h>
#include <signal.h>

#include "context/frontend_files.hpp"
#include "embedded/vexa_bench_frontend.hpp"
#include "lib/run.hpp"

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  pthread_setname_np(pthread_self(), "main");
  vexa::app::RunOptions options;
  options.files = std::make_shared<const vexa::context::FrontEndFiles>(vexa_bench_frontend);
  options.console_to_stdout = true;
  vexa::app::run(argc, argv, options);
}
