#include "HugePages.h"
#include "QuoriLog.h"
#include "host/ConsoleIO.h"
#include "host/QuoriApplication.h"
#include "host/RequestLogText.h"

#include <csignal>
#include <unistd.h>

using QuorivaneLibrary::QuoriApplication;

int main(int argc, char** argv) {
  // One request per process.
  quori::keepLargeBlocksInHeap();
  // A browser that has gone away closes the pipe: the failed write of the
  // answer is then seen and ends the run with -1 instead of a signal.
  signal(SIGPIPE, SIG_IGN);
  QuoriApplication* application = QuoriApplication::getInstance();
  application->init(argc, argv);
  try {
    std::string request = application->read();
    logInfoMessage("Read message from client %v", QuorivaneLibrary::requestLogText(request));
    if (request.empty()) {
      // The same frame in every flavour.
      static const std::string kEmptyRequest = "{ \"error\": \"Mensagem vazia\" }";
      if (!QuorivaneLibrary::writeFrame(STDOUT_FILENO, kEmptyRequest)) return -1;
    } else {
      application->process(std::move(request));
      application->write();
    }
    return 0;
  } catch (...) {
    logInfoText("Process QuoriSignerHost.exe - Invaild message -  QuoriSigner.exe");
    return -1;
  }
}
