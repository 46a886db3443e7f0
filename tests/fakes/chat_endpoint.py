"""A fake chat-completions endpoint on loopback, for tests.

It listens on 127.0.0.1 (an endpoint on the local machine) and on 127.0.0.2 (one that
counts as remote), each on a port of its own, and is driven as loopback_fake.py says.
Besides the members listed there, a reply may hold `content`: the body is then a
chat-completions answer whose first choice carries that text (null gives a null content).
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import loopback_fake  # noqa: E402


def build_body(reply):
    if "content" not in reply:
        return None
    answer = {
        "id": "chatcmpl-fake",
        "object": "chat.completion",
        "choices": [{"index": 0, "message": {"role": "assistant", "content": reply["content"]}, "finish_reason": "stop"}],
    }
    return json.dumps(answer, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


if __name__ == "__main__":
    loopback_fake.serve(["127.0.0.1", "127.0.0.2"], build_body)
