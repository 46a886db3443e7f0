#!/usr/bin/env python3
"""A fake chat-completions endpoint for the tests.

Every reply is scripted by the test (see scripted_http.py for the commands, the reply
members, and the hold switch). Started with --host 127.0.0.1 it stands for an endpoint on
the local machine, with --host 127.0.0.2 for a remote one. Besides the members of
scripted_http.py, a reply may hold `content`: its body is then a chat-completions answer
whose first choice carries that text (null gives a null content). A request that nothing
was scripted for is refused with status 500, so a test that forgets a reply fails visibly.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import scripted_http  # noqa: E402


def build_body(reply):
    if "content" not in reply:
        return None
    answer = {
        "id": "chatcmpl-fake",
        "object": "chat.completion",
        "choices": [{"index": 0, "message": {"role": "assistant", "content": reply["content"]}, "finish_reason": "stop"}],
    }
    return json.dumps(answer, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def unscripted(request):
    return {"status": 500, "json": {"error": "no reply scripted for %s %s" % (request["method"], request["target"])}}


if __name__ == "__main__":
    scripted_http.serve(unscripted, "fake chat-completions endpoint", build_body)
