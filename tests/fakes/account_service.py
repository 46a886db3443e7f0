#!/usr/bin/env python3
"""A fake of the vendor's account service for the tests.

Every reply is scripted by the test (see scripted_http.py for the commands). A request
that nothing was scripted for is refused with status 500 and the code "not_scripted", so
a test that forgets a reply fails visibly. The service's calls are:

  POST /v1/auth/request-code     {"email"}
  POST /v1/auth/verify-register  {"email", "password", "nickname", "code"}
  POST /v1/auth/login            {"email", "password"}
  POST /v1/auth/logout           bearer token, no body
  GET  /v1/auth/session          bearer token
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import scripted_http  # noqa: E402


def unscripted(request):
    return {
        "status": 500,
        "json": {
            "code": "not_scripted",
            "message": "no reply scripted for %s %s" % (request["method"], request["target"]),
        },
    }


if __name__ == "__main__":
    scripted_http.serve(unscripted, "fake account service")
