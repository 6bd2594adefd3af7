// The test host: the program's own start-up with a fixture front end, and the
// page's console messages on standard output so tests can read the page's results.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>

#include "context/frontend_files.hpp"
#include "embedded/vexa_test_frontend.hpp"
#include "lib/run.hpp"

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  pthread_setname_np(pthread_self(), "main");
  vexa::app::RunOptions options;
  options.files = std::make_shared<const vexa::context::FrontEndFiles>(vexa_test_frontend);
  options.console_to_stdout = true;
  vexa::app::run(argc, argv, options);
}
