// The page's host bridge, defined before the page runs: invoke(name, args) and
// listen(event, handler) over the window's script message channel ("webkit"), over the
// WebView2 window's message API ("webview2") or over the loopback bridge's HTTP endpoints
// ("loopback"). The shell puts its settings in place of
// the marker at the end.
(function (config) {
  'use strict';
  if (!config || window.__velundraHost) return;

  var pending = new Map();
  var handlers = new Map();
  var nextId = 1;

  function deliver(message) {
    var msg = message;
    if (typeof msg === 'string') {
      try {
        msg = JSON.parse(msg);
      } catch (e) {
        return;
      }
    }
    if (!msg || typeof msg !== 'object') return;
    if (typeof msg.event === 'string') {
      handlers.forEach(function (h, subscription) {
        if (h.event !== msg.event) return;
        try {
          h.handler({ event: msg.event, id: subscription, payload: msg.payload });
        } catch (e) {
          setTimeout(function () {
            throw e;
          });
        }
      });
      return;
    }
    var call = pending.get(msg.id);
    if (!call) return;
    pending.delete(msg.id);
    if (msg.ok === true) call.resolve(msg.value);
    else if (msg.error !== undefined) call.reject(msg.error);
    else call.reject(typeof msg.text === 'string' ? msg.text : undefined);
  }

  // Words over the whole window in place of the page, which is left inert underneath:
  // nothing of it can be used any more.
  function showCover(testId, heading, words) {
    function show() {
      var box = document.createElement('div');
      box.setAttribute('role', 'alert');
      box.setAttribute('data-testid', testId);
      box.style.cssText =
        'max-width:560px;margin:96px auto;padding:32px;border-radius:12px;font:15px/1.7 system-ui,sans-serif;' +
        'color:#1f2937;background:#fff;box-shadow:0 2px 12px rgba(0,0,0,.12)';
      var title = document.createElement('h1');
      title.style.cssText = 'margin:0 0 12px;font-size:20px';
      title.textContent = heading;
      var text = document.createElement('p');
      text.style.margin = '0';
      text.textContent = words;
      box.appendChild(title);
      box.appendChild(text);
      document.title = heading + ' - VelundraAI清理软件';
      var app = document.getElementById('app');
      if (app) {
        app.inert = true;
        app.setAttribute('aria-hidden', 'true');
      }
      if (document.activeElement && document.activeElement.blur) document.activeElement.blur();
      // Over the whole window, so that nothing of the page underneath hides it.
      var cover = document.createElement('div');
      cover.style.cssText = 'position:fixed;inset:0;z-index:2147483647;overflow:auto;background:#f3f4f6';
      cover.appendChild(box);
      document.body.appendChild(cover);
    }
    if (document.body) show();
    else document.addEventListener('DOMContentLoaded', show);
  }

  // The address's secret was spent (the page is open in another tab) or is missing, or the
  // tab's token is of an earlier launch.
  function showUsedAddress() {
    showCover(
      'address-used',
      '这个地址已经用过了',
      '为了安全，程序每次启动时给出的地址只能在一个标签页里打开一次（在那个标签页里刷新没有问题）。' +
        '请回到已经打开的标签页；或者重新启动程序，打开它新给出的地址。',
    );
  }

  // The program's event stream ended, or what answers at this address cannot show that it
  // is the program that gave the address.
  function showProgramGone() {
    showCover(
      'program-gone',
      '程序已经退出',
      'VelundraAI清理软件已经退出，这个标签页不会再向这个地址发送任何内容（登录信息也不会）。' +
        '请重新启动程序，打开它新给出的地址。',
    );
  }

  var send;
  // What the loopback transport adds to the host: the session keeping, the tab flag.
  var extra = {};
  if (config.transport === 'webkit') {
    var channel = window.webkit.messageHandlers.velundra;
    var key = config.key;
    send = function (msg) {
      msg.key = key;
      channel.postMessage(JSON.stringify(msg));
      return Promise.resolve();
    };
    Object.defineProperty(window, '__velundraDeliver', { value: deliver });
  } else if (config.transport === 'webview2') {
    // Only the program's own page talks to the shell; the shell checks the sender too.
    if (window.location.origin !== config.origin || window.top !== window) return;
    var webview = window.chrome.webview;
    webview.addEventListener('message', function (e) {
      deliver(e.data);
    });
    send = function (msg) {
      webview.postMessage(msg);
      return Promise.resolve();
    };
  } else if (config.transport === 'loopback') {
    // The token comes with the settings (browser tests), or from the secret after "#" in
    // the address that the program printed: traded once, and the secret taken out of the
    // address bar before anything else runs. The token is kept in this tab's session
    // storage, so that a reload of the tab goes on with it; no other tab, origin or address
    // sees it there.
    var TOKEN_KEY = 'velundra.bridge.token';
    var tabStore = function () {
      try {
        return window.sessionStorage || null;
      } catch (e) {
        return null;
      }
    };
    var keepToken = function (token) {
      try {
        var s = tabStore();
        if (token) s && s.setItem(TOKEN_KEY, token);
        else s && s.removeItem(TOKEN_KEY);
      } catch (e) {
        // Without the tab's storage the token lives in this page only.
      }
    };
    var keptToken = function () {
      try {
        var s = tabStore();
        return (s && s.getItem(TOKEN_KEY)) || null;
      } catch (e) {
        return null;
      }
    };
    var launch = /^#launch=([0-9a-f]+)$/.exec(location.hash);
    if (launch) history.replaceState(history.state, '', location.pathname + location.search);

    // Once the program has gone (its event stream ended), or could not show that it is the
    // program, the tab sends nothing more: whatever takes the port next gets no call, no
    // password and no token. A stream replaced by a newer one (the page opened again in
    // another tab) says so before it ends.
    var stopped = null;
    var stop = function (how) {
      if (stopped) return;
      stopped = how;
      pending.forEach(function (call) {
        call.reject('无法连接到程序后台：程序已经退出');
      });
      pending.clear();
      if (how === 'replaced') showUsedAddress();
      else showProgramGone();
    };
    var gate = function () {
      if (stopped) throw new Error('程序已经退出');
    };
    // What waits for the token, refused at once once the tab has stopped.
    var whenReady = function (then) {
      if (stopped) return Promise.reject(new Error('程序已经退出'));
      return ready.then(then);
    };
    var never = function () {
      return new Promise(function () {});
    };

    var hex = function (bytes) {
      var out = '';
      for (var i = 0; i < bytes.length; i++) out += (bytes[i] < 16 ? '0' : '') + bytes[i].toString(16);
      return out;
    };
    var hmacHex = function (key, message) {
      var enc = new TextEncoder();
      return crypto.subtle
        .importKey('raw', enc.encode(key), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign'])
        .then(function (k) {
          return crypto.subtle.sign('HMAC', k, enc.encode(message));
        })
        .then(function (mac) {
          return hex(new Uint8Array(mac));
        });
    };
    // Whether the server here knows `key` (the token, or the launch secret: `which`): it
    // answers a fresh nonce with the HMAC of it under that key. The question carries no
    // secret; until it is answered rightly, nothing that does is sent.
    var proves = function (key, which) {
      var nonce = new Uint8Array(32);
      crypto.getRandomValues(nonce);
      nonce = hex(nonce);
      return fetch('/__velundra/proof', { method: 'POST', headers: { 'X-Velundra-Nonce': nonce }, cache: 'no-store' })
        .then(function (res) {
          return res.ok ? res.json() : null;
        })
        .then(function (answer) {
          if (!answer || typeof answer[which] !== 'string') return false;
          return hmacHex(key, 'velundra-proof:' + nonce).then(function (expected) {
            return answer[which] === expected;
          });
        })
        .catch(function () {
          return false;
        });
    };

    // Opens the event stream with a token: the token, or null when the program refuses it.
    // Its end, other than in favour of a newer stream, means that the program has gone.
    var openStream = function (token) {
      gate();
      return fetch('/__velundra/stream', { headers: { 'X-Velundra-Token': token }, cache: 'no-store' }).then(
        function (res) {
          if (res.status === 403) return null;
          if (!res.ok || !res.body) throw new Error('HTTP ' + res.status);
          var reader = res.body.getReader();
          var decoder = new TextDecoder();
          var buffer = '';
          var replaced = false;
          var ended = function () {
            stop(replaced ? 'replaced' : 'gone');
          };
          (function pump() {
            reader.read().then(function (chunk) {
              if (chunk.done) return ended();
              buffer += decoder.decode(chunk.value, { stream: true });
              var nl;
              while ((nl = buffer.indexOf('\n')) >= 0) {
                var line = buffer.slice(0, nl);
                buffer = buffer.slice(nl + 1);
                if (line === '{"ended":"replaced"}') replaced = true;
                else if (line) deliver(line);
              }
              pump();
            }, ended);
          })();
          return token;
        },
      );
    };
    // The launch secret for the token: the token, or null when the secret is spent or unknown.
    var trade = function (secret) {
      gate();
      return fetch('/__velundra/launch', {
        method: 'POST',
        headers: { 'X-Velundra-Launch': secret },
        cache: 'no-store',
      }).then(function (res) {
        if (res.status === 403) return null;
        if (!res.ok) throw new Error('HTTP ' + res.status);
        return res.json().then(function (answer) {
          keepToken(answer.token);
          return answer.token;
        });
      });
    };
    // The stream with a token that the server has shown it knows: the token; null when the
    // server here cannot show it (the token is then forgotten: no program of this tab's is there).
    var unproven = false;
    var openProven = function (token) {
      return proves(token, 'token').then(function (ok) {
        if (ok) return openStream(token);
        unproven = true;
        keepToken(null);
        return null;
      });
    };

    var ready;
    if (typeof config.token === 'string') {
      ready = openProven(config.token).then(function (token) {
        if (token) return token;
        stop('gone');
        return never();
      });
    } else {
      // The tab's own token first (a reload); one of an earlier launch is refused and
      // forgotten, and the address's secret, if any, is traded once the server has shown
      // that it knows it.
      var kept = keptToken();
      ready = (kept ? openProven(kept) : Promise.resolve(null))
        .then(function (token) {
          if (token) return token;
          if (kept) keepToken(null);
          if (!launch) return null;
          return proves(launch[1], 'launch').then(function (ok) {
            unproven = !ok;
            if (!ok) return null;
            return trade(launch[1])
              .catch(function () {
                return null;
              })
              .then(function (fresh) {
                return fresh ? openStream(fresh) : null;
              });
          });
        })
        .then(function (token) {
          if (token) return token;
          if (unproven) stop('gone');
          else showUsedAddress();
          // The page stays as it is: nothing it could do works without the token.
          return never();
        });
    }
    send = function (msg) {
      return whenReady(function (token) {
        if (!token) throw new Error('HTTP 403');
        gate();
        return fetch('/__velundra/invoke', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Velundra-Token': token },
          body: JSON.stringify(msg),
        });
      }).then(function (res) {
        if (!res.ok) throw new Error('HTTP ' + res.status);
      });
    };
    // The account session, kept by the program rather than in the browser's storage of
    // this origin (a new port at every launch, and open to whatever serves the port next).
    // One at a time, in the page's order: a sign-out and the sign-in after it never cross.
    var sessionQueue = Promise.resolve();
    var sessionCall = function (method, body) {
      var next = sessionQueue.then(function () {
        return sessionRequest(method, body);
      });
      sessionQueue = next.catch(function () {});
      return next;
    };
    var sessionRequest = function (method, body) {
      return whenReady(function (token) {
        if (!token) throw new Error('HTTP 403');
        gate();
        var init = { method: method, headers: { 'X-Velundra-Token': token }, cache: 'no-store' };
        if (body !== undefined) {
          init.headers['Content-Type'] = 'application/json';
          init.body = JSON.stringify(body);
        }
        return fetch('/__velundra/session', init).then(function (res) {
          if (!res.ok) throw new Error('HTTP ' + res.status);
          return method === 'GET' ? res.json() : null;
        });
      });
    };
    extra.session = Object.freeze({
      read: function () {
        return sessionCall('GET').then(function (answer) {
          return answer && typeof answer.token === 'string' ? answer.token : null;
        });
      },
      write: function (token) {
        return sessionCall('PUT', { token: String(token) });
      },
      remove: function () {
        return sessionCall('DELETE');
      },
      // The e-mail address that the login form remembers, kept with the session.
      readEmail: function () {
        return sessionCall('GET').then(function (answer) {
          return answer && typeof answer.email === 'string' ? answer.email : null;
        });
      },
      writeEmail: function (email) {
        return sessionCall('PUT', { email: email === null ? null : String(email) });
      },
    });
    // A tab the user opened cannot be closed by the page.
    extra.tab = true;
  } else {
    return;
  }

  function invoke(name, args) {
    var id = nextId++;
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      send({ id: id, name: String(name), args: args === undefined ? {} : args }).catch(function (e) {
        pending.delete(id);
        reject('无法连接到程序后台：' + (e && e.message ? e.message : e));
      });
    });
  }

  function listen(event, handler) {
    return invoke('plugin:event|listen', { event: event }).then(function (subscription) {
      handlers.set(subscription, { event: event, handler: handler });
      return function unlisten() {
        if (!handlers.delete(subscription)) return Promise.resolve();
        return invoke('plugin:event|unlisten', { event: event, eventId: subscription }).catch(function () {});
      };
    });
  }

  var hostApi = { invoke: invoke, listen: listen };
  Object.keys(extra).forEach(function (k) {
    hostApi[k] = extra[k];
  });
  Object.defineProperty(window, '__velundraHost', { value: Object.freeze(hostApi) });
})(/*@VELUNDRA_BRIDGE_CONFIG@*/ null);
