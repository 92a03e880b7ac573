# The diagnostic log and the entry point.
dorsk_add_test(test_log test_log.cpp)
# (security descriptors read back as text)
target_link_libraries(test_log PRIVATE advapi32)
dorsk_add_test(test_entry test_entry.cpp)
