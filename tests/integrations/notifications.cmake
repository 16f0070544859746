# Notification rules, click tracking and the message a notification stands for.
tamzo_test(integrations_notification_tests
  notification_clicks_test.cpp
  notification_target_test.cpp)

# The libnotify backend against a notification server on a private bus.
tamzo_test(integrations_libnotify_tests libnotify_test.cpp)
target_link_libraries(integrations_libnotify_tests PRIVATE tamzo_libnotify tamzo_notification_server)

# The gateway confirmation of a notification's message, over a real session.
tamzo_test(integrations_notification_confirm_tests
  notification_confirm_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/session/service_fixture.cpp)
target_include_directories(integrations_notification_confirm_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/session)
target_link_libraries(integrations_notification_confirm_tests PRIVATE tamzo_gateway_double)

# The whole road of a notification: a real session against the gateway double,
# libnotify and a notification server on a private bus, the page's channel.
tamzo_test(integrations_notification_flow_tests
  notification_flow_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/session/service_fixture.cpp)
target_include_directories(integrations_notification_flow_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/session)
target_link_libraries(integrations_notification_flow_tests PRIVATE
  tamzo_gateway_double tamzo_libnotify tamzo_notification_server)
