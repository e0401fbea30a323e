// The sample cloud's login page: the stand-in login, then the account to the
// component and the search for the office's host; the main page follows.
'use strict';

const $ = (id) => document.getElementById(id);

// Host states for the main page, which shows them.
function remember(state, identity) {
  sessionStorage.setItem('hostState', state);
  sessionStorage.setItem('hostIdentity', identity || '');
}

async function goToMain() {
  const answer = await vantu.call('getMainUrl');
  location.href = answer.result || '/main.html';
}

async function logIn(event) {
  event.preventDefault();
  const user = $('user').value.trim();
  const password = $('password').value;
  $('message').textContent = '';
  $('login').disabled = true;
  try {
    const response = await fetch('/login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ user, password }),
    });
    const login = await response.json();
    if (!login.ok) {
      $('message').textContent = login.error || '登录失败';
      $('login').disabled = false;
      return;
    }
    sessionStorage.setItem('user', user);
    remember('searching', '');
    $('login').textContent = '正在连接主机…';
    await vantu.call('setLoginAccount', user, password, String(login.loginId));
    // The main page follows once the host check has reported (or after a
    // while without a report: the main page then hears it later).
    const fallback = setTimeout(goToMain, 15000);
    await vantu.call('checkHost', {
      onHostCheckResult(identity) {
        if (identity) {
          remember('found', identity);
        } else {
          remember('none', '');
          clearTimeout(fallback);
          goToMain();
        }
      },
      onHostConnected(identity) {
        remember('connected', identity);
        clearTimeout(fallback);
        goToMain();
      },
    });
  } catch (error) {
    $('message').textContent = '无法登录：' + (error.message || error);
    $('login').disabled = false;
  }
}

$('login-form').addEventListener('submit', logIn);
if (typeof vantu === 'undefined') {
  $('message').textContent = '请在 Vantu 客户端中打开此页面';
  $('login').disabled = true;
}
