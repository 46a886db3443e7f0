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

  // The address's secret was spent (the page is open in another tab) or is missing, or the
  // tab's token is of an earlier launch.
  function showUsedAddress() {
    function show() {
      var box = document.createElement('div');
      box.setAttribute('role', 'alert');
      box.setAttribute('data-testid', 'address-used');
      box.style.cssText =
        'max-width:560px;margin:96px auto;padding:32px;border-radius:12px;font:15px/1.7 system-ui,sans-serif;' +
        'color:#1f2937;background:#fff;box-shadow:0 2px 12px rgba(0,0,0,.12)';
      var title = document.createElement('h1');
      title.style.cssText = 'margin:0 0 12px;font-size:20px';
      title.textContent = '这个地址已经用过了';
      var text = document.createElement('p');
      text.style.margin = '0';
      text.textContent =
        '为了安全，程序每次启动时给出的地址只能在一个标签页里打开一次（在那个标签页里刷新没有问题）。' +
        '请回到已经打开的标签页；或者重新启动程序，打开它新给出的地址。';
      box.appendChild(title);
      box.appendChild(text);
      document.title = '这个地址已经用过了 - VelundraAI清理软件';
      // Over the whole window, so that nothing of the page underneath hides it.
      var cover = document.createElement('div');
      cover.style.cssText = 'position:fixed;inset:0;z-index:2147483647;overflow:auto;background:#f3f4f6';
      cover.appendChild(box);
      document.body.appendChild(cover);
    }
    if (document.body) show();
    else document.addEventListener('DOMContentLoaded', show);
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

    // Opens the event stream with a token: the token, or null when the program refuses it.
    var openStream = function (token) {
      return fetch('/__velundra/stream', { headers: { 'X-Velundra-Token': token }, cache: 'no-store' }).then(
        function (res) {
          if (res.status === 403) return null;
          if (!res.ok || !res.body) throw new Error('HTTP ' + res.status);
          var reader = res.body.getReader();
          var decoder = new TextDecoder();
          var buffer = '';
          (function pump() {
            reader.read().then(
              function (chunk) {
                if (chunk.done) return;
                buffer += decoder.decode(chunk.value, { stream: true });
                var nl;
                while ((nl = buffer.indexOf('\n')) >= 0) {
                  var line = buffer.slice(0, nl);
                  buffer = buffer.slice(nl + 1);
                  if (line) deliver(line);
                }
                pump();
              },
              function () {},
            );
          })();
          return token;
        },
      );
    };
    // The launch secret for the token: the token, or null when the secret is spent or unknown.
    var trade = function (secret) {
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

    var ready;
    if (typeof config.token === 'string') {
      ready = openStream(config.token);
    } else {
      // The tab's own token first (a reload); one of an earlier launch is refused and
      // forgotten, and the address's secret, if any, is traded.
      var kept = keptToken();
      ready = (kept ? openStream(kept) : Promise.resolve(null))
        .then(function (token) {
          if (token) return token;
          if (kept) keepToken(null);
          if (!launch) return null;
          return trade(launch[1])
            .catch(function () {
              return null;
            })
            .then(function (fresh) {
              return fresh ? openStream(fresh) : null;
            });
        })
        .then(function (token) {
          if (token) return token;
          showUsedAddress();
          // The page stays as it is: nothing it could do works without the token.
          return new Promise(function () {});
        });
    }
    send = function (msg) {
      return ready
        .then(function (token) {
          if (!token) throw new Error('HTTP 403');
          return fetch('/__velundra/invoke', {
            method: 'POST',
            headers: { 'Content-Type': 'application/json', 'X-Velundra-Token': token },
            body: JSON.stringify(msg),
          });
        })
        .then(function (res) {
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
      return ready.then(function (token) {
        if (!token) throw new Error('HTTP 403');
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
