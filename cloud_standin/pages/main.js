// The sample cloud's main page: the user, the host's state as the host
// callbacks report it, and the user's lists read live from the cloud with the
// input and address the component gives (getOfflineDataCommand).
'use strict';

const $ = (id) => document.getElementById(id);

const LISTS = [
  { kind: 1, key: 'rentHouses', title: '出租房源', columns: [['s_HouseNO', '房源编号'], ['s_AreaName', '小区'], ['s_Address', '地址'], ['d_Price', '租金'], ['s_PriceUnit', '单位']] },
  { kind: 3, key: 'saleHouses', title: '出售房源', columns: [['s_HouseNO', '房源编号'], ['s_AreaName', '小区'], ['s_Address', '地址'], ['d_Price', '售价'], ['s_PriceUnit', '单位']] },
  { kind: 2, key: 'rentCustomers', title: '求租客户', columns: [['s_CustomerNO', '客户编号'], ['s_Name', '姓名'], ['s_Phone', '电话'], ['s_HouseAddress', '意向地段']] },
  { kind: 4, key: 'saleCustomers', title: '求购客户', columns: [['s_CustomerNO', '客户编号'], ['s_Name', '姓名'], ['s_Phone', '电话'], ['s_HouseAddress', '意向地段']] },
];

const HOST_TEXT = {
  searching: '正在查找主机…',
  none: '未找到办公室主机',
  found: '已找到主机',
  connected: '已连接主机',
  lost: '与主机的连接已断开',
};

function showHost(state, identity) {
  sessionStorage.setItem('hostState', state);
  if (identity !== undefined) sessionStorage.setItem('hostIdentity', identity);
  const host = $('host');
  host.dataset.state = state;
  const shown = sessionStorage.getItem('hostIdentity');
  host.textContent = HOST_TEXT[state] + (shown && state !== 'none' ? ` (${shown.slice(0, 8)})` : '');
}

// The first page of one list, straight from the cloud.
async function readList(list) {
  const command = await vantu.call('getOfflineDataCommand', list.kind);
  const { input, url } = command.out;
  const doc = new DOMParser().parseFromString(input, 'application/xml');
  const page = doc.getElementsByTagName('PageIndex')[0];
  if (page) page.textContent = '1';
  const response = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ sInput: new XMLSerializer().serializeToString(doc) }),
  });
  const answer = new DOMParser().parseFromString(await response.text(), 'application/xml');
  const result = JSON.parse(answer.documentElement.textContent);
  const output = (result.DOC && result.DOC.Output) || {};
  if (output.Error) throw new Error(output.Error);
  return output.Item || [];
}

async function choose(list) {
  for (const tab of $('lists').children) tab.classList.toggle('current', tab.id === 'tab-' + list.key);
  $('message').textContent = '';
  let items;
  try {
    items = await readList(list);
  } catch (error) {
    $('message').textContent = '无法读取列表：' + (error.message || error);
    return;
  }
  const head = $('head');
  head.textContent = '';
  const row = document.createElement('tr');
  for (const [, label] of list.columns) {
    const th = document.createElement('th');
    th.textContent = label;
    row.append(th);
  }
  head.append(row);
  const body = $('rows');
  body.textContent = '';
  for (const item of items) {
    const tr = document.createElement('tr');
    for (const [name] of list.columns) {
      const td = document.createElement('td');
      td.textContent = item[name] ?? '';
      tr.append(td);
    }
    body.append(tr);
  }
  $('total').textContent = `${list.title} · 第 1 页 ${items.length} 条`;
}

function start() {
  $('who').textContent = sessionStorage.getItem('user') || '';
  showHost(sessionStorage.getItem('hostState') || 'searching');
  if (typeof vantu === 'undefined') {
    $('message').textContent = '请在 Vantu 客户端中打开此页面';
    return;
  }
  // The login page's host check reports here once that page has gone,
  // and so does the heartbeat that watches the host.
  vantu.onhostevent = (name, args) => {
    if (name === 'onHostCheckResult') showHost(args[0] ? 'found' : 'none', args[0]);
    if (name === 'onHostConnected') showHost('connected', args[0]);
    if (name === 'onHostLost') showHost('lost');
  };
  for (const list of LISTS) {
    const tab = document.createElement('button');
    tab.type = 'button';
    tab.id = 'tab-' + list.key;
    tab.textContent = list.title;
    tab.addEventListener('click', () => choose(list));
    $('lists').append(tab);
  }
  choose(LISTS[0]);
}

start();
