// The program's own front-end files: the table built from the configured
// front-end folder.

#include "context/frontend_files.hpp"
#include "embedded/vexa_frontend_table_data.hpp"

namespace vexa::context {

std::shared_ptr<const FrontEndFiles> embedded_frontend_files() {
  return std::make_shared<const FrontEndFiles>(vexa_frontend_table_data);
}

}  // namespace vexa::context
