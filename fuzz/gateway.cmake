# Gateway requests from the page and answers from the gateway.
tamzo_fuzzer(gateway_request_fuzzer gateway_request.cpp)
tamzo_fuzzer(gateway_answer_fuzzer gateway_answer.cpp)
tamzo_fuzzer(gateway_base64_fuzzer gateway_base64.cpp)
