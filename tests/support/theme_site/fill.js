// Fills the element with id "fill" with a conversation of plain nodes until
// the document holds as many elements as its data-nodes attribute asks.
(() => {
  const host = document.getElementById("fill");
  const wanted = Number(host.dataset.nodes);
  let turn = 0;
  while (document.getElementsByTagName("*").length < wanted) {
    const message = document.createElement("div");
    message.className = "message";
    const author = document.createElement("span");
    author.textContent = turn % 2 ? "assistant" : "you";
    const body = document.createElement("p");
    body.textContent = "Message " + turn + " of the long conversation.";
    message.append(author, body);
    host.append(message);
    turn += 1;
  }
})();
