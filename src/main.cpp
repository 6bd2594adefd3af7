// Process entry: the process's own start-up, then run().

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "context/frontend_files.hpp"
#include "lib/run.hpp"

namespace {

// Standard input, output and error are reopened on /dev/null when closed, so
// that no file the program opens later takes their place.
void ensure_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    int devnull = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (devnull >= 0 && devnull != fd) {
      dup2(devnull, fd);
      close(devnull);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  ensure_standard_streams();
  signal(SIGPIPE, SIG_IGN);
  pthread_setname_np(pthread_self(), "main");
  vexa::app::RunOptions options;
  options.files = vexa::context::embedded_frontend_files();
  vexa::app::run(argc, argv, options);
}
