#include "web/domain_forum.h"

#include <atomic>

namespace tavrin {

namespace {
#ifdef TAVRIN_TEST_HOOKS
std::atomic<uint32_t> deletions{0};
std::atomic<uint32_t> last_domain{0};
#endif
}  // namespace

void delete_domain_forum([[maybe_unused]] uint32_t domain_id) {
#ifdef TAVRIN_TEST_HOOKS
  deletions.fetch_add(1);
  last_domain.store(domain_id);
#endif
}

#ifdef TAVRIN_TEST_HOOKS
uint32_t domain_forum_deletions() { return deletions.load(); }
uint32_t last_deleted_domain_forum() { return last_domain.load(); }
#endif

}  // namespace tavrin
