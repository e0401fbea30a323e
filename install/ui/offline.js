// The offline page: log in against the office's host, then browse the rows
// the host handed over (the profile's offline database), read through
// vantu.offline.rows.
'use strict';

const PAGE_SIZE = 20;

// The four lists: their tables, the columns the list shows, and how a row
// is titled in its details.
const LISTS = [
  { key: 'rentHouses', table: 'PELMO_RentHouse', title: '出租房源',
    columns: ['s_HouseNO', 's_AreaName', 's_Address', 'rooms', 'd_HouseArea', 'price', 's_OwnerName', 'i_House_AccessFlag'],
    name: 's_HouseNO' },
  { key: 'saleHouses', table: 'PELMO_SaleHouse', title: '出售房源',
    columns: ['s_HouseNO', 's_AreaName', 's_Address', 'rooms', 'd_HouseArea', 'price', 's_OwnerName', 'i_House_AccessFlag'],
    name: 's_HouseNO' },
  { key: 'rentCustomers', table: 'PELMO_RentCustomer', title: '求租客户',
    columns: ['s_CustomerNO', 's_Name', 's_Phone', 'needPrice', 's_ExpectAreas', 's_Customer_Level', 'i_Customer_AccessFlag'],
    name: 's_Name' },
  { key: 'saleCustomers', table: 'PELMO_SaleCustomer', title: '求购客户',
    columns: ['s_CustomerNO', 's_Name', 's_Phone', 'needPrice', 's_ExpectAreas', 's_Customer_Level', 'i_Customer_AccessFlag'],
    name: 's_Name' },
];

const LABELS = {
  s_HouseNO: '房源编号', s_OwnerName: '业主', s_OwnerPhones: '业主电话', s_AreaName: '小区', s_BuildingNO: '楼栋',
  s_HouseUnit: '单元', s_DoorNO: '门牌', s_Address: '地址', s_HouseSource: '来源', s_HouseUsage: '用途',
  i_HouseFloor: '楼层', i_HouseTotalFloor: '总楼层', i_HouseRoomNum: '室', i_HouseParlourNum: '厅',
  i_HouseKitchenNum: '厨', i_HouseToiletNum: '卫', s_HouseDirection: '朝向', s_HouseDecoration: '装修',
  s_HouseSupport: '配套', d_HouseArea: '面积(㎡)', d_HouseRentArea: '出租面积', d_Price: '价格', s_PriceUnit: '价格单位',
  d_LowPrice: '底价', s_LowPriceUnit: '底价单位', s_StartRentDate: '起租日期', i_LowRentMonths: '最短租期(月)',
  s_PayType: '付款方式', s_EntrustDate: '委托日期', s_EntrustNO: '委托编号', s_EntrustProperty: '委托性质',
  s_EntrustEndDate: '委托截止', s_HouseLevel: '等级', s_KeyUser: '钥匙', s_Memo: '备注', s_HouseStruct: '结构',
  s_BuildingType: '建筑类型', i_ElevatorNum: '电梯', i_FamilyNum: '梯户', s_BuildTime: '建成年份',
  s_PropMngCorp: '物业公司', s_PropMngFee: '物业费', s_BusStation: '公交站', s_BusNO: '公交线路',
  s_MetroStation: '地铁站', s_MetroNO: '地铁线路', b_IsForSale: '可售', b_IsForRent: '可租', b_IsRegCom: '注册公司',
  b_IsPublic: '公开', s_HouseKind: '房屋类型', s_House_Owner: '归属人', s_House_OwnDept: '归属部门',
  s_House_Recorder: '录入人', i_House_AccessFlag: '权限', s_AddTime: '录入时间', s_Company: '公司',
  s_RevisitTime: '回访时间', s_LastVisitTime: '最近带看', b_IsBugHouse: '问题房源', s_RegionName: '区域',
  s_ExclusiveOwner: '独家人', b_IsBorrowKey: '借钥匙', s_KeyAddress: '钥匙位置', b_IsOverFiveYears: '满五年',
  b_IsBigProperty: '大产权', s_PropertyType: '产权类型', i_PropertyLmt: '产权年限', s_VacateDate: '腾房日期',
  s_CredentialType: '证件类型',
  s_CustomerNO: '客户编号', s_Name: '姓名', s_Sex: '性别', s_Usercard: '证件号', s_Phone: '电话',
  i_Needprice_Down: '价格下限', i_Needprice_Up: '价格上限', i_NeedPrice_Down: '价格下限', i_NeedPrice_Up: '价格上限',
  i_HouseArea_Down: '面积下限', i_HouseArea_Up: '面积上限', i_HouseType_Down: '户型下限', i_HouseType_Up: '户型上限',
  i_HouseAge_Down: '房龄下限', i_HouseAge_Up: '房龄上限', s_Direction: '朝向', i_Floor_Down: '楼层下限',
  i_Floor_Up: '楼层上限', s_HouseCategory: '房屋类别', s_HouseUse: '用途', s_HouseAddress: '意向地段',
  s_Industry: '行业', i_Deadline: '租期(月)', b_IsShare: '合租', s_Customer_Level: '等级', s_Customer_Source: '来源',
  s_Rent_Reason: '租房原因', s_Sale_Reason: '购房原因', b_IsLoan: '贷款', i_Property_Down: '产权下限',
  i_Property_UP: '产权上限', s_Customer_Owner: '归属人', s_Customer_OwnDept: '归属部门',
  s_Customer_Recorder: '录入人', i_Customer_AccessFlag: '权限', s_Revisit_Time: '回访时间',
  s_ExpectAreas: '意向区域', s_RentBeginTime: '起租时间', s_NeedKind: '需求类型',
  rooms: '户型', price: '价格', needPrice: '需求价格',
};

const HIDDEN = new Set(['ID', 'i_UserID']);

const state = {
  list: LISTS[0],
  search: '',
  offset: 0,
  total: 0,
  // Option lists by item code: code (i_Order) -> name, from PELMO_PropertyCommon.
  options: new Map(),
};

const $ = (id) => document.getElementById(id);

function say(text) {
  $('message').textContent = text;
}

function browserSays(text) {
  $('browser-message').textContent = text;
}

async function logIn(event) {
  event.preventDefault();
  const user = $('user').value.trim();
  const password = $('password').value;
  if (!user) {
    say('请输入用户名');
    return;
  }
  $('login').disabled = true;
  say('');
  $('message').classList.remove('failed');
  $('login').textContent = '正在查找离线主机…';
  const done = () => {
    $('login').disabled = false;
    $('login').textContent = '登录';
  };
  try {
    await vantu.call('setLoginAccount', user, password, '');
    const answer = await vantu.call('checkOfflineHost', {
      onHostCheckResult(identity) {
        done();
        if (identity === 'Offline') showBrowser(user);
      },
      onOfflineLoginFailed(message) {
        done();
        say(message);
      },
    });
    if (answer.status !== 'NS_OK') {
      done();
      say(answer.error || answer.status);
    }
  } catch (error) {
    done();
    say(String(error.message || error));
  }
}

async function rows(table, options) {
  const page = await vantu.offline.rows(table, options);
  if (page.error) throw new Error(page.error);
  return page;
}

async function loadOptions() {
  const page = await rows('PELMO_PropertyCommon', { limit: 200 });
  const at = (name) => page.columns.indexOf(name);
  state.options.clear();
  for (const row of page.rows) {
    const code = row[at('s_ItemCode')];
    if (!state.options.has(code)) state.options.set(code, new Map());
    state.options.get(code).set(String(row[at('i_Order')]), row[at('s_PropertyName')]);
  }
}

async function showBrowser(user) {
  $('login-view').hidden = true;
  $('browser-view').hidden = false;
  $('who').textContent = user;
  browserSays('');
  try {
    await loadOptions();
    const counts = await Promise.all(LISTS.map((list) => rows(list.table, { limit: 0 })));
    const tabs = $('lists');
    tabs.textContent = '';
    LISTS.forEach((list, i) => {
      const tab = document.createElement('button');
      tab.type = 'button';
      tab.id = 'tab-' + list.key;
      tab.textContent = list.title;
      const count = document.createElement('span');
      count.className = 'count';
      count.textContent = counts[i].total;
      tab.append(count);
      tab.addEventListener('click', () => choose(list));
      tabs.append(tab);
    });
    await choose(LISTS[0]);
  } catch (error) {
    $('lists').textContent = '';
    $('head').textContent = '';
    $('rows').textContent = '';
    browserSays(error.message);
  }
}

async function choose(list) {
  state.list = list;
  state.offset = 0;
  for (const tab of $('lists').children) tab.classList.toggle('current', tab.id === 'tab-' + list.key);
  $('details').hidden = true;
  await show();
}

function optionName(code, value) {
  const names = state.options.get(code);
  return names && names.has(String(value)) ? names.get(String(value)) : value;
}

// A column's value as a person reads it: flags as yes or no, option codes
// as their names, empty values as nothing.
function display(column, value) {
  if (value === null || value === undefined || value === '') return '';
  if (column.startsWith('b_')) return String(value) === '1' ? '是' : '否';
  if (column === 'i_House_AccessFlag' || column === 'i_Customer_AccessFlag') return optionName('AccessFlag', value);
  return String(value);
}

function cell(page, row, column) {
  const get = (name) => row[page.columns.indexOf(name)];
  if (column === 'rooms') return `${get('i_HouseRoomNum')}室${get('i_HouseParlourNum')}厅${get('i_HouseToiletNum')}卫`;
  if (column === 'price') return `${get('d_Price')} ${get('s_PriceUnit')}`;
  if (column === 'needPrice') {
    const low = get('i_Needprice_Down') ?? get('i_NeedPrice_Down');
    const high = get('i_Needprice_Up') ?? get('i_NeedPrice_Up');
    return `${low}-${high} ${get('s_PriceUnit')}`;
  }
  return display(column, get(column));
}

async function show() {
  const list = state.list;
  let page;
  try {
    page = await rows(list.table, { search: state.search, offset: state.offset, limit: PAGE_SIZE });
  } catch (error) {
    browserSays(error.message);
    return;
  }
  browserSays('');
  state.total = page.total;
  const head = $('head');
  head.textContent = '';
  const headRow = document.createElement('tr');
  for (const column of list.columns) {
    const th = document.createElement('th');
    th.textContent = LABELS[column] || column;
    headRow.append(th);
  }
  head.append(headRow);
  const body = $('rows');
  body.textContent = '';
  for (const row of page.rows) {
    const tr = document.createElement('tr');
    for (const column of list.columns) {
      const td = document.createElement('td');
      td.textContent = cell(page, row, column);
      tr.append(td);
    }
    tr.addEventListener('click', () => {
      for (const other of body.children) other.classList.remove('selected');
      tr.classList.add('selected');
      showDetails(page, row);
    });
    body.append(tr);
  }
  const pages = Math.max(1, Math.ceil(page.total / PAGE_SIZE));
  const current = Math.floor(state.offset / PAGE_SIZE) + 1;
  $('total').textContent = state.search ? `找到 ${page.total} 条` : `共 ${page.total} 条`;
  $('page').textContent = `第 ${current} / ${pages} 页`;
  $('previous').disabled = state.offset === 0;
  $('next').disabled = state.offset + PAGE_SIZE >= page.total;
}

function showDetails(page, row) {
  const details = $('details');
  details.textContent = '';
  const title = document.createElement('h2');
  title.textContent = `${state.list.title} · ${row[page.columns.indexOf(state.list.name)]}`;
  const fields = document.createElement('dl');
  page.columns.forEach((column, i) => {
    if (HIDDEN.has(column)) return;
    const text = display(column, row[i]);
    if (text === '') return;
    const dt = document.createElement('dt');
    dt.textContent = LABELS[column] || column;
    const dd = document.createElement('dd');
    dd.textContent = text;
    fields.append(dt, dd);
  });
  details.append(title, fields);
  details.hidden = false;
}

let searchTimer = 0;

function start() {
  if (new URLSearchParams(location.search).get('cloud') === 'unreachable') $('cloud-status').hidden = false;
  if (typeof vantu === 'undefined') {
    say('此页面无法访问本机组件');
    $('login').disabled = true;
    return;
  }
  $('login-form').addEventListener('submit', logIn);
  $('search').addEventListener('input', () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      state.search = $('search').value;
      state.offset = 0;
      show();
    }, 200);
  });
  $('previous').addEventListener('click', () => {
    state.offset = Math.max(0, state.offset - PAGE_SIZE);
    show();
  });
  $('next').addEventListener('click', () => {
    if (state.offset + PAGE_SIZE < state.total) state.offset += PAGE_SIZE;
    show();
  });
  vantu.call('getLastUser').then((answer) => {
    if (answer.result && !$('user').value) $('user').value = answer.result;
  });
}

start();
