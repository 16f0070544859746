# Notification rules, click tracking and the message a notification stands for.
tamzo_test(integrations_notification_tests
  notification_clicks_test.cpp
  notification_target_test.cpp)

# The libnotify backend against a notification server on a private bus.
tamzo_test(integrations_libnotify_tests libnotify_test.cpp)
target_link_libraries(integrations_libnotify_tests PRIVATE tamzo_libnotify tamzo_notification_server)

# The gateway confirmation of a notification's message, over a real session.
tamzo_test(integrations_notification_confirm_tests
  notification_confirm_test.cpp)
target_link_libraries(integrations_notification_confirm_tests PRIVATE tamzo_service_fixture)

# The whole road of a notification: a real session against the gateway double,
# libnotify and a notification server on a private bus, the page's channel.
tamzo_test(integrations_notification_flow_tests
  notification_flow_test.cpp)
target_link_libraries(integrations_notification_flow_tests PRIVATE
  tamzo_service_fixture tamzo_libnotify tamzo_notification_server)
