# The diagnostic log and the entry point.
dorsk_add_test(test_log test_log.cpp)
dorsk_add_test(test_entry test_entry.cpp)
