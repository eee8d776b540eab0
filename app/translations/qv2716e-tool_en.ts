<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>qv::BusScanWindow</name>
    <message>
        <source>总线扫描</source>
        <translation>Bus scan</translation>
    </message>
    <message>
        <source>地址从</source>
        <translation>Addresses from</translation>
    </message>
    <message>
        <source>到</source>
        <translation>to</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>风速</source>
        <translation>Wind speed</translation>
    </message>
    <message>
        <source>设备信息</source>
        <translation>Device information</translation>
    </message>
    <message>
        <source>双击一行以使用该传感器</source>
        <translation>Double-click a row to use that sensor</translation>
    </message>
    <message>
        <source>请选择波特率</source>
        <translation>Choose at least one baud rate</translation>
    </message>
    <message>
        <source>起始地址不能大于结束地址</source>
        <translation>The first address must not be above the last</translation>
    </message>
    <message>
        <source>停止扫描</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>正在扫描：%1 波特，地址 %2</source>
        <translation>Scanning: %1 baud, address %2</translation>
    </message>
    <message>
        <source>循环轮询已停止</source>
        <translation>Cyclic polling was stopped</translation>
    </message>
    <message>
        <source>（无回复）</source>
        <translation>(no reply)</translation>
    </message>
    <message>
        <source>扫描结束，找到 %1 个传感器</source>
        <translation>Scan finished: %1 sensor(s) found</translation>
    </message>
    <message>
        <source>扫描已停止，找到 %1 个传感器</source>
        <translation>Scan stopped: %1 sensor(s) found</translation>
    </message>
    <message>
        <source>%1 个无效回复（干扰或地址冲突）</source>
        <translation>%1 invalid replies (noise or an address conflict)</translation>
    </message>
    <message>
        <source>开始扫描</source>
        <translation>Start</translation>
    </message>
</context>
<context>
    <name>qv::BusScanner</name>
    <message>
        <source>打开串口出错，请确定串口是否已被占用</source>
        <translation>The port is not open; check whether another program is using it</translation>
    </message>
    <message>
        <source>串口已打开或被占用！</source>
        <translation>The port is already open or in use!</translation>
    </message>
    <message>
        <source>出错提示</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>经 tcp:// 连接时无法切换远端波特率：请只选一个波特率，或使用 rfc2217://，或在串口服务器上设置波特率。</source>
        <translation>Over tcp:// the server's baud rate cannot be changed from here: choose one baud rate only, or use rfc2217://, or set the baud rate on the serial server.</translation>
    </message>
</context>
<context>
    <name>qv::DataLogWindow</name>
    <message>
        <source>数据记录</source>
        <translation>Data log</translation>
    </message>
    <message>
        <source>开始记录…</source>
        <translation>Start log…</translation>
    </message>
    <message>
        <source>停止记录</source>
        <translation>Stop log</translation>
    </message>
    <message>
        <source>记录文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source>记录状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>未选择</source>
        <translation>none chosen</translation>
    </message>
    <message>
        <source>正在记录，已写入 %1 行</source>
        <translation>logging, lines written: %1</translation>
    </message>
    <message>
        <source>未记录</source>
        <translation>not logging</translation>
    </message>
    <message>
        <source>风速数据记录.csv</source>
        <translation>wind-log.csv</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv);;所有文件 (*)</source>
        <translation>CSV files (*.csv);;All files (*)</translation>
    </message>
</context>
<context>
    <name>qv::DataLogger</name>
    <message>
        <source>打开数据记录文件出错，请确定路径是否存在、文件是否可写！
文件：%1
原因：%2</source>
        <translation>Cannot open the data log file: check that the folder exists and the file is writable!
File: %1
Reason: %2</translation>
    </message>
    <message>
        <source>写入数据记录文件出错，数据记录已停止！
文件：%1
原因：%2</source>
        <translation>Cannot write to the data log file; logging has stopped!
File: %1
Reason: %2</translation>
    </message>
    <message>
        <source>文件夹</source>
        <translation>a folder</translation>
    </message>
    <message>
        <source>命名管道（FIFO）</source>
        <translation>a named pipe (FIFO)</translation>
    </message>
    <message>
        <source>字符设备</source>
        <translation>a character device</translation>
    </message>
    <message>
        <source>块设备</source>
        <translation>a block device</translation>
    </message>
    <message>
        <source>套接字</source>
        <translation>a socket</translation>
    </message>
    <message>
        <source>特殊文件</source>
        <translation>a special file</translation>
    </message>
    <message>
        <source>它是%1，不是普通文件</source>
        <translation>it is %1, not a regular file</translation>
    </message>
    <message>
        <source>文件已被删除（或其所在的文件夹已被删除）</source>
        <translation>the file has been deleted (or its folder has)</translation>
    </message>
    <message>
        <source>关闭数据记录文件出错，最后写入的数据可能没有保存！
文件：%1
原因：%2</source>
        <translation>Cannot close the data log file; the last rows written may not have been saved!
File: %1
Reason: %2</translation>
    </message>
</context>
<context>
    <name>qv::ExceptionName</name>
    <message>
        <source>非法功能</source>
        <translation>illegal function</translation>
    </message>
    <message>
        <source>非法数据地址</source>
        <translation>illegal data address</translation>
    </message>
    <message>
        <source>非法数据值</source>
        <translation>illegal data value</translation>
    </message>
    <message>
        <source>从站设备故障</source>
        <translation>server device failure</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>acknowledge</translation>
    </message>
    <message>
        <source>从站设备忙</source>
        <translation>server device busy</translation>
    </message>
    <message>
        <source>否定确认</source>
        <translation>negative acknowledge</translation>
    </message>
    <message>
        <source>存储奇偶性差错</source>
        <translation>memory parity error</translation>
    </message>
    <message>
        <source>网关路径不可用</source>
        <translation>gateway path unavailable</translation>
    </message>
    <message>
        <source>网关目标设备响应失败</source>
        <translation>gateway target device failed to respond</translation>
    </message>
    <message>
        <source>未知异常</source>
        <translation>unknown exception</translation>
    </message>
</context>
<context>
    <name>qv::FrmMainUi</name>
    <message>
        <source>串口设置</source>
        <translation>Serial port</translation>
    </message>
    <message>
        <source>串口号</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud</translation>
    </message>
    <message>
        <source>校验位</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>无校验</source>
        <translation>None</translation>
    </message>
    <message>
        <source>数据位</source>
        <translation>Data</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>数据采集通讯状态指示</source>
        <translation>Communication status</translation>
    </message>
    <message>
        <source>打开串口</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>关闭串口</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>成功接收/循环 计数</source>
        <translation>Replies / Polls</translation>
    </message>
    <message>
        <source>适用产品型号</source>
        <translation>For sensor models</translation>
    </message>
    <message>
        <source>MODBUS设置</source>
        <translation>MODBUS settings</translation>
    </message>
    <message>
        <source>设备地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>功 能 码</source>
        <translation>Function</translation>
    </message>
    <message>
        <source>超始地址</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>数据长度</source>
        <translation>Count</translation>
    </message>
    <message>
        <source>风速值</source>
        <translation>Wind</translation>
    </message>
    <message>
        <source>定时时长(ms)</source>
        <translation>Period (ms)</translation>
    </message>
    <message>
        <source>单次</source>
        <translation>Once</translation>
    </message>
    <message>
        <source>循环</source>
        <translation>Cycle</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>串口发送数据</source>
        <translation>Request</translation>
    </message>
    <message>
        <source>串口接收数据</source>
        <translation>Reply</translation>
    </message>
    <message>
        <source>设备地址修改操作</source>
        <translation>Change device address</translation>
    </message>
    <message>
        <source>将地址       修改为  </source>
        <translation>Change       to new  </translation>
    </message>
    <message>
        <source>执行</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>读地址</source>
        <translation>Read addr.</translation>
    </message>
    <message>
        <source>使用0地址任意设置时，请确保RS485总线上只有一台设备</source>
        <translation>Using address 0: make sure only one device is on the RS485 bus</translation>
    </message>
    <message>
        <source>数据及参数查询</source>
        <translation>Data and parameters</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>量程缩放系数</source>
        <translation>Scale factor</translation>
    </message>
    <message>
        <source>值范围为：0.2-6.0</source>
        <translation>Range: 0.2-6.0</translation>
    </message>
    <message>
        <source>偏移量</source>
        <translation>Offset</translation>
    </message>
    <message>
        <source>值范围为：1-1000，默认为500</source>
        <translation>Range: 1-1000, default 500</translation>
    </message>
    <message>
        <source>最大量程</source>
        <translation>Full scale</translation>
    </message>
    <message>
        <source>值:500-65355</source>
        <translation>Value: 500-65355</translation>
    </message>
    <message>
        <source>固件版本信息</source>
        <translation>Firmware</translation>
    </message>
    <message>
        <source>读设备信息</source>
        <translation>Read info</translation>
    </message>
    <message>
        <source>温度误差校准</source>
        <translation>Temp. offset</translation>
    </message>
    <message>
        <source>湿度误差校准</source>
        <translation>Humid. offset</translation>
    </message>
    <message>
        <source>DA输出最小值</source>
        <translation>DA output min</translation>
    </message>
    <message>
        <source>值范围为：1，2，4，8</source>
        <translation>Range: 1, 2, 4, 8</translation>
    </message>
    <message>
        <source>值范围为：4000-4095</source>
        <translation>Range: 4000-4095</translation>
    </message>
    <message>
        <source>值范围为：750-9000</source>
        <translation>Range: 750-9000</translation>
    </message>
    <message>
        <source>QV2716E风速传感器工具软件 V2014.12</source>
        <translation>QV2716E Wind Speed Sensor Tool V2014.12</translation>
    </message>
</context>
<context>
    <name>qv::LinkStatsWindow</name>
    <message>
        <source>轮询请求</source>
        <translation>Polls</translation>
    </message>
    <message>
        <source>其他请求</source>
        <translation>Other requests</translation>
    </message>
    <message>
        <source>应答</source>
        <translation>Replies</translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>No reply</translation>
    </message>
    <message>
        <source>CRC错误</source>
        <translation>Wrong CRC</translation>
    </message>
    <message>
        <source>异常应答</source>
        <translation>Exception replies</translation>
    </message>
    <message>
        <source>地址不符</source>
        <translation>Other address</translation>
    </message>
    <message>
        <source>应答过短</source>
        <translation>Short replies</translation>
    </message>
    <message>
        <source>最短响应(ms)</source>
        <translation>Min. response (ms)</translation>
    </message>
    <message>
        <source>平均响应(ms)</source>
        <translation>Mean response (ms)</translation>
    </message>
    <message>
        <source>95%响应(ms)</source>
        <translation>95% response (ms)</translation>
    </message>
    <message>
        <source>最长响应(ms)</source>
        <translation>Max. response (ms)</translation>
    </message>
    <message>
        <source>最后正确应答</source>
        <translation>Last good reply</translation>
    </message>
    <message>
        <source>应答余量(ms)</source>
        <translation>Reply allowance (ms)</translation>
    </message>
    <message>
        <source>网络往返(ms)</source>
        <translation>Network round trip (ms)</translation>
    </message>
    <message>
        <source>%1 ±%2</source>
        <translation>%1 ±%2</translation>
    </message>
    <message>
        <source>通讯统计</source>
        <translation>Link statistics</translation>
    </message>
    <message>
        <source>只有无应答：请用总线扫描（Ctrl+B）查找传感器的站号和波特率，检查A、B线是否接反，以及传感器是否通电。</source>
        <translation>Only silence so far: find the sensor's address and rate with the bus scan (Ctrl+B), check whether A and B are swapped, and whether the sensor has power.</translation>
    </message>
    <message>
        <source>清零</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>%1 秒前</source>
        <translation>%1 s ago</translation>
    </message>
    <message>
        <source>无</source>
        <translation>none</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
</context>
<context>
    <name>qv::Refusal</name>
    <message>
        <source>你输入的设备地址格式有误!</source>
        <translation>The device address you entered is not a number!</translation>
    </message>
    <message>
        <source>你输入的功能码格式有误!</source>
        <translation>The function code you entered is not a number!</translation>
    </message>
    <message>
        <source>你输入的数据长度格式有误!</source>
        <translation>The count you entered is not a number!</translation>
    </message>
    <message>
        <source>你输入的起始地址格式有误!</source>
        <translation>The start address you entered is not a number!</translation>
    </message>
    <message>
        <source>你输入的数据长度格式有误,正确的值应该为1-8!</source>
        <translation>The count you entered is wrong; it must be 1-8!</translation>
    </message>
    <message>
        <source>你输入的设备地址格式有误,正确的值应该为0-255!</source>
        <translation>The device address you entered is wrong; it must be 0-255!</translation>
    </message>
    <message>
        <source>你输入的功能码格式有误,正确的值应该为0-255!</source>
        <translation>The function code you entered is wrong; it must be 0-255!</translation>
    </message>
    <message>
        <source>你输入的起始地址格式有误,正确的值应该为0-255!</source>
        <translation>The start address you entered is wrong; it must be 0-255!</translation>
    </message>
    <message>
        <source>你输入的定时时长格式有误，应该为数字，值范围为100-60000!</source>
        <translation>The period you entered is wrong; it must be a number from 50 to 60000!</translation>
    </message>
    <message>
        <source>你输入的定时时长格式有误，应该为数字，值范围为50-60000!</source>
        <translation>The period you entered is wrong; it must be a number from 50 to 60000!</translation>
    </message>
    <message>
        <source>你输入的原设备地址格式有误!</source>
        <translation>The present address you entered is not a number!</translation>
    </message>
    <message>
        <source>你输入的原设备地址格式有误,正确的值应该为0-255!</source>
        <translation>The present address you entered is wrong; it must be 0-255!</translation>
    </message>
    <message>
        <source>你输入的目标设备地址格式有误!</source>
        <translation>The new address you entered is not a number!</translation>
    </message>
    <message>
        <source>你输入的目标设备地址格式有误,正确的值应该为0-255!</source>
        <translation>The new address you entered is wrong; it must be 0-255!</translation>
    </message>
    <message>
        <source>你输入的值有误，请输入0-9的数据，不能含字母！</source>
        <translation>The value you entered is wrong; enter digits 0-9, no letters!</translation>
    </message>
    <message>
        <source>你输入的值有误，正确的值范围为0.2到6!</source>
        <translation>The value you entered is wrong; it must be 0.2 to 6!</translation>
    </message>
    <message>
        <source>你输入的值有误，正确的1-1000!</source>
        <translation>The value you entered is wrong; it must be 1 to 1000!</translation>
    </message>
    <message>
        <source>你输入的值有误，正确的值范围为0到65535!</source>
        <translation>The value you entered is wrong; it must be 0 to 65535!</translation>
    </message>
    <message>
        <source>你输入的值有误，超出了单精度浮点数的范围!</source>
        <translation>The value you entered is wrong; it is beyond the range of a single-precision float!</translation>
    </message>
</context>
<context>
    <name>qv::ServiceExtras</name>
    <message>
        <source>风速曲线</source>
        <translation>Wind trend</translation>
    </message>
    <message>
        <source>数据记录…</source>
        <translation>Data log…</translation>
    </message>
    <message>
        <source>通讯统计</source>
        <translation>Link statistics</translation>
    </message>
    <message>
        <source>总线扫描…</source>
        <translation>Bus scan…</translation>
    </message>
</context>
<context>
    <name>qv::WindTrendWindow</name>
    <message>
        <source>风速曲线</source>
        <translation>Wind trend</translation>
    </message>
    <message>
        <source>风速值</source>
        <translation>Wind speed</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>风速值 (m/s)</source>
        <translation>Wind speed (m/s)</translation>
    </message>
    <message>
        <source>%1 分钟</source>
        <translation>%1 min</translation>
    </message>
    <message>
        <source>时间范围</source>
        <translation>Span</translation>
    </message>
    <message>
        <source>当前值</source>
        <translation>Current</translation>
    </message>
    <message>
        <source>平均值</source>
        <translation>Mean</translation>
    </message>
    <message>
        <source>最小值</source>
        <translation>Minimum</translation>
    </message>
    <message>
        <source>最大值</source>
        <translation>Maximum</translation>
    </message>
    <message>
        <source>阵风(3秒)</source>
        <translation>Gust (3 s)</translation>
    </message>
    <message>
        <source>最后读数</source>
        <translation>Last reading</translation>
    </message>
    <message>
        <source>导出图片…</source>
        <translation>Export PNG…</translation>
    </message>
    <message>
        <source>导出数据…</source>
        <translation>Export CSV…</translation>
    </message>
    <message>
        <source>%1 秒前</source>
        <translation>%1 s ago</translation>
    </message>
    <message>
        <source>无读数</source>
        <translation>no reading</translation>
    </message>
    <message>
        <source>导出图片</source>
        <translation>Export image</translation>
    </message>
    <message>
        <source>风速曲线.png</source>
        <translation>wind-trend.png</translation>
    </message>
    <message>
        <source>PNG 图片 (*.png)</source>
        <translation>PNG images (*.png)</translation>
    </message>
    <message>
        <source>保存图片出错，请确定文件是否可写！
文件：%1</source>
        <translation>Cannot save the image: check that the file is writable!
File: %1</translation>
    </message>
    <message>
        <source>导出数据</source>
        <translation>Export data</translation>
    </message>
    <message>
        <source>风速数据.csv</source>
        <translation>wind-speed.csv</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>保存数据出错，请确定文件是否可写！
文件：%1</source>
        <translation>Cannot save the data: check that the file is writable!
File: %1</translation>
    </message>
</context>
<context>
    <name>qv::frmMain</name>
    <message>
        <source>串口已打开或被占用！</source>
        <translation>The port is already open or in use!</translation>
    </message>
    <message>
        <source>出错提示</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>请选择端口</source>
        <translation>Please choose a port</translation>
    </message>
    <message>
        <source>打开串口出错，请确定串口是否已被占用</source>
        <translation>The port is not open; check whether another program is using it</translation>
    </message>
    <message>
        <source>串口发送数据出错：%1</source>
        <translation>Error sending on the serial port: %1</translation>
    </message>
    <message>
        <source>已连接到 %1</source>
        <translation>connected to %1</translation>
    </message>
    <message>
        <source>与串口服务器的连接已断开：%1</source>
        <translation>The connection to the serial server was lost: %1</translation>
    </message>
</context>
</TS>
