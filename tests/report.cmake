# The report's content: the header and scan settings, the two sections.
add_resource_dll(report_long fixtures/report_long.rc)
add_resource_dll(report_name259 fixtures/report_name259.rc)
add_resource_dll(report_name260 fixtures/report_name260.rc)
add_resource_dll(report_formats fixtures/report_formats.rc)

# test_header carries a string table of its own (report_host.rc): what a
# lookup with a null handle would find.
dorsk_add_test(test_header test_header.cpp fixtures/report_host.rc)
add_dependencies(test_header report_long report_name259 report_name260 report_formats pintrade)

dorsk_add_test(test_sections test_sections.cpp)
add_dependencies(test_sections report_long)
