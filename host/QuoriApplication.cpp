#include "host/QuoriApplication.h"

#include "QuoriLog.h"
#include "host/AppImpl.h"
#include "host/Md5Digest.h"

#include <easylogging++.h>

namespace QuorivaneLibrary {

QuoriApplication* QuoriApplication::getInstance() {
  static QuoriApplication* instance = new QuoriApplication();
  return instance;
}

QuoriApplication::QuoriApplication() : impl_(new AppImpl(this)) {}
QuoriApplication::~QuoriApplication() { delete impl_; }

std::string QuoriApplication::emptyText() { return impl_->emptyText(); }

bool QuoriApplication::init(int argc, char** argv) {
  configureLogging(argc > 0 ? argv[0] : "");
  el::Helpers::setArgs(argc, argv);
  setQuoriLogger(el::Loggers::getLogger("default"));
  return impl_->init(argc, argv);
}

bool QuoriApplication::process(std::string request) { return impl_->process(std::move(request)); }
std::string QuoriApplication::response() { return impl_->response(); }
std::string QuoriApplication::read() { return impl_->read(); }
std::string QuoriApplication::write() { return impl_->write(); }
std::string QuoriApplication::md5(std::string text) { return md5Digest(text); }
std::string QuoriApplication::programPath() { return impl_->programPath(); }

}  // namespace QuorivaneLibrary
