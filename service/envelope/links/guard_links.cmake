# Load shedding and token check links (included from the envelope's list).
action_library(action_guard_links
  SOURCES links/shedding_link.cc links/auth_link.cc links/token_cache.cc
  DEPS action_envelope action_shedding action_cpu action_observability action_logging action_redis)
target_link_libraries(action_envelope PUBLIC action_guard_links)
action_test(guard_links_test
  SOURCES links/shedding_link_test.cc links/auth_link_test.cc
  DEPS action_guard_links action_envelope_testing action_testsupport)
